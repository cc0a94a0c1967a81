# Shared by the scripts that build the Windows dependencies (sourced, not run).
# Sets the cache layout, the toolchain and a private apt configuration that reaches Debian's source
# packages without touching the system's apt sources:
#   WIN_CACHE   ${VANTREL_CACHE_DIR:-$XDG_CACHE_HOME/vantrel}/win64; a library lands in
#               $WIN_CACHE/<package>-<version>/ (an install prefix), its sources in $WIN_CACHE/src
#               and its build tree in $WIN_CACHE/build
#   TOOLCHAIN   the CMake toolchain file for x86_64-w64-mingw32
#   WIN_JOBS    parallel jobs for a library build (2: the machine is shared)
#   win_apt ARGS...            apt-get with the private configuration
#   win_src_version PACKAGE    the version of a source package offered by the suite (epoch dropped)
#   win_fetch_source PACKAGE   downloads and unpacks it once; prints the source folder
#   win_prefix PACKAGE         the install prefix for the offered version
#   win_have PREFIX            true when a completed build is there (win_done PREFIX marks it)
set -euo pipefail

WIN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WIN_CACHE=${VANTREL_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/vantrel}/win64
TOOLCHAIN=$WIN_ROOT/cmake/mingw-w64-x86_64.cmake
WIN_JOBS=${WIN_JOBS:-2}
WIN_APT=$WIN_CACHE/apt
mkdir -p "$WIN_CACHE/src" "$WIN_CACHE/build"

win_log() { echo "build-windows: $*" >&2; }

# The suite the system runs (bookworm on Debian 12) with its updates and security suites, as
# deb-src entries in a folder of our own; lists and downloads are kept beside them.
_win_apt_setup() {
  [ -f "$WIN_APT/sources.list.d/debian-src.sources" ] && return 0
  local suite mirror
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  mirror=${VANTREL_DEBIAN_MIRROR:-http://deb.debian.org}
  mkdir -p "$WIN_APT/sources.list.d" "$WIN_APT/lists/partial" "$WIN_APT/cache/archives/partial"
  cat > "$WIN_APT/sources.list.d/debian-src.sources.tmp" <<SRC
Types: deb-src
URIs: $mirror/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $mirror/debian-security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  mv "$WIN_APT/sources.list.d/debian-src.sources.tmp" "$WIN_APT/sources.list.d/debian-src.sources"
}

win_apt() {
  _win_apt_setup
  apt-get -q -o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$WIN_APT/sources.list.d" \
    -o Dir::State::Lists="$WIN_APT/lists" -o Dir::Cache="$WIN_APT/cache" \
    -o Dir::State::status=/dev/null -o APT::Sandbox::User="$(id -un)" "$@"
}

_win_apt_cache() {
  apt-cache -o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$WIN_APT/sources.list.d" \
    -o Dir::State::Lists="$WIN_APT/lists" -o Dir::Cache="$WIN_APT/cache" \
    -o Dir::State::status=/dev/null "$@"
}

# The lists are read once and refreshed after a week, so that a run with everything cached needs
# no network; a package missing from them also triggers a refresh.
_win_apt_update() {
  _win_apt_setup
  if [ "${1:-}" = force ] || [ -z "$(find "$WIN_APT/lists" -maxdepth 1 -name '*Sources*' -mtime -7 2>/dev/null | head -n1)" ]; then
    win_log "读取 Debian 源码包列表"
    win_apt update >/dev/null || { win_log "apt-get update 失败（需要能访问 Debian 镜像）"; return 1; }
  fi
}

win_src_version() {
  local pkg=$1 v
  _win_apt_update
  v=$(_win_apt_cache showsrc --only-source "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1)
  if [ -z "$v" ]; then
    _win_apt_update force
    v=$(_win_apt_cache showsrc --only-source "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1)
  fi
  [ -n "$v" ] || { win_log "Debian 源里没有源码包 $pkg"; return 1; }
  echo "${v#*:}"
}

win_prefix() { echo "$WIN_CACHE/$1-$(win_src_version "$1")"; }

win_fetch_source() {
  local pkg=$1 v dir tmp
  v=$(win_src_version "$pkg")
  dir=$WIN_CACHE/src/$pkg-$v
  if [ ! -f "$dir/.unpacked" ]; then
    win_log "下载源码包 $pkg $v"
    tmp=$(mktemp -d "$WIN_CACHE/src/.fetch-$pkg.XXXXXX")
    # apt checks the files against the signed index; dpkg-source checks them against the .dsc.
    (cd "$tmp" && win_apt source --download-only "$pkg=$(_win_apt_cache showsrc --only-source "$pkg" | sed -n 's/^Version: //p' | sort -V | tail -n1)" >/dev/null)
    rm -rf "$dir"
    dpkg-source -x "$tmp"/*.dsc "$dir" >/dev/null
    rm -rf "$tmp"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

win_have() { [ -f "$1/.complete" ]; }
win_done() { touch "$1/.complete"; }
