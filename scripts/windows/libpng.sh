#!/usr/bin/env bash
# libpng for OpenCV's PNG codec (static; zlib from Debian's libz-mingw-w64-dev).
source "$(dirname "$0")/common.sh"
win_begin libpng1.6
win_cmake_install "$WIN_SRC" "$WIN_PREFIX" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=ON -DSKIP_INSTALL_PROGRAMS=ON
echo "$WIN_PREFIX"
