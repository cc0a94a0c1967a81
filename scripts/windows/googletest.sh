#!/usr/bin/env bash
# GoogleTest and GoogleMock for the Windows test programs (static).
source "$(dirname "$0")/common.sh"
win_begin googletest
win_cmake_install "$WIN_SRC" "$WIN_PREFIX" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON -DBUILD_SHARED_LIBS=OFF
echo "$WIN_PREFIX"
