#!/usr/bin/env bash
# qtbase for Windows: Core, Gui, Widgets, the Windows platform plugin and the Fusion, Windows and
# WindowsVista styles, shared, from Debian's qt6-base source. moc, rcc and uic are Debian's own Qt
# tools of the same version (QT_HOST_PATH), so no host Qt is built.
source "$(dirname "$0")/common.sh"
win_begin qt6-base
host=$(/usr/lib/qt6/libexec/moc -v 2>/dev/null | awk '{print $2}' || true)
wanted=$(basename "$WIN_PREFIX" | sed 's/^qt6-base-//; s/[+~-].*//')
if [ "$host" != "$wanted" ]; then
  win_log "qt6-base: 需要同版本的主机 Qt 工具 $wanted（apt-get install qt6-base-dev-tools），找到的是 ${host:-无}"
  exit 1
fi
# Only the bundled third-party libraries: pkg-config and the system_* features would pick up the
# Linux host's. Debian's source has no wintab, hence no tablet events; the 6.4 Windows plugin does
# not compile without OpenGL, which stays on (dynamic: resolved at run time, nothing to ship).
win_cmake_install "$WIN_SRC" "$WIN_PREFIX" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_pkg_config=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_testlib=OFF \
  -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF \
  -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_zstd=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
  -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON -DFEATURE_png=ON -DFEATURE_jpeg=ON \
  -DFEATURE_tabletevent=OFF -DFEATURE_opengl=ON
echo "$WIN_PREFIX"
