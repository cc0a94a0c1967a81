#!/usr/bin/env bash
# The header-only libraries from their Debian sources, installed with their CMake package files:
# nlohmann-json, fmt (used header-only on Windows), CLI11. Prints the three prefixes.
source "$(dirname "$0")/common.sh"
(
  win_begin nlohmann-json3
  win_cmake_install "$WIN_SRC" "$WIN_PREFIX" -DJSON_BuildTests=OFF -DJSON_Install=ON -DJSON_MultipleHeaders=ON
  echo "$WIN_PREFIX"
)
(
  win_begin fmtlib
  # Only the headers and the package file: fmt::fmt-header-only is what the Windows build links.
  win_cmake_install "$WIN_SRC" "$WIN_PREFIX" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON -DFMT_OS=ON
  echo "$WIN_PREFIX"
)
(
  win_begin cli11
  win_cmake_install "$WIN_SRC" "$WIN_PREFIX" -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF \
    -DCLI11_BUILD_DOCS=OFF -DCLI11_INSTALL=ON -DCLI11_PRECOMPILED=OFF -DCLI11_SINGLE_FILE=OFF
  echo "$WIN_PREFIX"
)
