#!/usr/bin/env bash
# libjpeg-turbo for OpenCV's JPEG codec (static). The SIMD parts need nasm; the program decodes
# PNG screenshots far more often than JPEG, so the plain C code is enough.
source "$(dirname "$0")/common.sh"
win_begin libjpeg-turbo
win_cmake_install "$WIN_SRC" "$WIN_PREFIX" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
  -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
echo "$WIN_PREFIX"
