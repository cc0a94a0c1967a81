# Shared by the scripts that build the Windows dependencies (sourced, not run).
# Sets the cache layout, the toolchain and a private apt configuration that reaches Debian's source
# packages without touching the system's apt sources:
#   WIN_CACHE   ${VANTREL_CACHE_DIR:-$XDG_CACHE_HOME/vantrel}/win64; a library lands in
#               $WIN_CACHE/<package>-<version>/ (an install prefix), its sources in $WIN_CACHE/src
#               and its build tree in $WIN_CACHE/build
#   TOOLCHAIN   the CMake toolchain file for x86_64-w64-mingw32
#   WIN_JOBS    parallel jobs for a library build (2: the machine is shared)
#   win_apt ARGS...            apt-get with the private configuration
#   win_src_version PACKAGE    the version of a source package used here (epoch dropped); fetches
#                              and unpacks the source on first use
#   win_fetch_source PACKAGE   prints the unpacked source folder
#   win_prefix PACKAGE         the install prefix for the offered version
#   win_have PREFIX            true when a completed build is there (win_done PREFIX marks it)
#   win_seed SEED PACKAGE...   takes the packages not built yet from a checked tarball of prefixes
#   win_update_versions        forgets the chosen versions (the next build takes Debian's newest)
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

# Forgets the version chosen for each package and reads the lists afresh, so that the next build
# takes the newest version Debian serves (a library already built at that version is kept).
# Without this the choices stay, seeded ones included, whatever the mirror serves meanwhile.
win_update_versions() {
  _win_apt_update force
  rm -f "$WIN_CACHE"/src/*.version
}

# win_seed SEED PACKAGE...: fills the cache from a tarball of prefixes (as this cache holds them,
# with src/<package>.version) for each package not built here yet. The tarball is taken only when
# its SHA-256 matches SEED.sha256; otherwise those libraries are built from source as usual.
win_seed() {
  local seed=$1 p v need=() taken=() want got tmp
  shift
  for p in "$@"; do
    v=$(cat "$WIN_CACHE/src/$p.version" 2>/dev/null) && win_have "$WIN_CACHE/$p-$v" || need+=("$p")
  done
  ((${#need[@]})) && [ -f "$seed" ] || return 0
  want=$(awk 'NR == 1 {print $1}' "$seed.sha256" 2>/dev/null || true)
  got=$(sha256sum "$seed" | awk '{print $1}')
  if [ -z "$want" ] || [ "$want" != "$got" ]; then
    win_log "种子 $seed 的 SHA-256 与 $seed.sha256 不符，不使用（从源码编译各库）"
    return 0
  fi
  tmp=$(mktemp -d "$WIN_CACHE/.seed.XXXXXX")
  if ! tar -xJf "$seed" -C "$tmp" --no-same-owner 2>"$tmp.err"; then
    win_log "无法解开种子 $seed: $(head -n 1 "$tmp.err")"
    rm -rf "$tmp" "$tmp.err"
    return 0
  fi
  rm -f "$tmp.err"
  for p in "${need[@]}"; do
    v=$(cat "$tmp/src/$p.version" 2>/dev/null) && [ -f "$tmp/$p-$v/.complete" ] || continue
    rm -rf "$WIN_CACHE/$p-$v"
    mv "$tmp/$p-$v" "$WIN_CACHE/$p-$v"
    touch "$WIN_CACHE/$p-$v/.seeded"
    echo "$v" > "$WIN_CACHE/src/$p.version.tmp"
    mv "$WIN_CACHE/src/$p.version.tmp" "$WIN_CACHE/src/$p.version"
    taken+=("$p $v")
  done
  rm -rf "$tmp"
  ((${#taken[@]})) && win_log "取自种子（不从源码编译；--update-libraries 换用 Debian 的新版本）: $(printf '%s, ' "${taken[@]}" | sed 's/, $//')"
  return 0
}

# Every version of a source package the suites offer, newest first.
_win_versions() {
  _win_apt_cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vru
}

# The version chosen for a package: the newest one the mirror actually serves (an index can name
# a security update before the mirror has its files). The choice is kept until the lists are
# refreshed, so that the cache key stays put between runs.
win_src_version() {
  local pkg=$1 v tmp
  if [ -f "$WIN_CACHE/src/$pkg.version" ]; then
    cat "$WIN_CACHE/src/$pkg.version"
    return 0
  fi
  _win_apt_update
  [ -n "$(_win_versions "$pkg")" ] || _win_apt_update force
  tmp=$(mktemp -d "$WIN_CACHE/src/.fetch-$pkg.XXXXXX")
  for v in $(_win_versions "$pkg"); do
    win_log "下载源码包 $pkg $v"
    # apt checks the files against the signed index; dpkg-source checks them against the .dsc.
    if (cd "$tmp" && win_apt source --download-only "$pkg=$v" >/dev/null 2>"$tmp/.err"); then
      v=${v#*:}
      rm -rf "$WIN_CACHE/src/$pkg-$v"
      dpkg-source -x "$tmp"/*.dsc "$WIN_CACHE/src/$pkg-$v" >/dev/null 2>"$tmp/.err" \
        || { cat "$tmp/.err" >&2; rm -rf "$tmp"; return 1; }
      touch "$WIN_CACHE/src/$pkg-$v/.unpacked"
      rm -rf "$tmp"
      echo "$v" > "$WIN_CACHE/src/$pkg.version"
      echo "$v"
      return 0
    fi
    grep '^E:' "$tmp/.err" | head -n 2 >&2 || true
    rm -f "$tmp"/*
  done
  rm -rf "$tmp"
  win_log "无法从 Debian 镜像取得源码包 $pkg"
  return 1
}

win_prefix() { local v; v=$(win_src_version "$1") && echo "$WIN_CACHE/$1-$v"; }

# Prints the unpacked source folder of a package (fetched on first use).
win_fetch_source() {
  local pkg=$1 v
  v=$(win_src_version "$pkg")
  if [ ! -f "$WIN_CACHE/src/$pkg-$v/.unpacked" ]; then
    rm -f "$WIN_CACHE/src/$pkg.version"
    v=$(win_src_version "$pkg")
  fi
  echo "$WIN_CACHE/src/$pkg-$v"
}

win_have() { [ -f "$1/.complete" ]; }
win_done() { touch "$1/.complete"; }

# win_cmake_install SOURCE PREFIX [cmake options...]: configures, builds with WIN_JOBS and installs
# into PREFIX, then marks it complete. The build tree is dropped afterwards (only the prefix is kept).
win_cmake_install() {
  local src=$1 prefix=$2 build
  shift 2
  build=$WIN_CACHE/build/$(basename "$prefix")
  # Never start over under another build of the same library: a second run of these scripts (the
  # lock), or a build resumed by hand in the same tree (written to in the last 15 minutes).
  exec {_win_lock}>"$build.lock"
  flock -n "$_win_lock" || { win_log "$(basename "$prefix"): 另一个构建正在使用 $build"; return 1; }
  if [ -n "$(find "$build" -maxdepth 1 -name .ninja_log -mmin -15 2>/dev/null)" ]; then
    win_log "$(basename "$prefix"): $build 在 15 分钟内仍有构建写入，另一个构建可能还在进行（确认没有后删除该目录再试）"
    return 1
  fi
  rm -rf "$build" "$prefix"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$build.log" 2>&1 \
    || { tail -n 30 "$build.log" >&2; win_log "$(basename "$prefix"): 配置失败（$build.log）"; return 1; }
  cmake --build "$build" -j "$WIN_JOBS" >>"$build.log" 2>&1 \
    || { tail -n 30 "$build.log" >&2; win_log "$(basename "$prefix"): 编译失败（$build.log）"; return 1; }
  cmake --install "$build" >>"$build.log" 2>&1 \
    || { tail -n 30 "$build.log" >&2; win_log "$(basename "$prefix"): 安装失败（$build.log）"; return 1; }
  rm -rf "$build"
  win_done "$prefix"
}

# A library script's start: the prefix for PACKAGE; exits at once (printing it) when it is built.
win_begin() {
  WIN_PREFIX=$(win_prefix "$1")
  if win_have "$WIN_PREFIX"; then
    echo "$WIN_PREFIX"
    exit 0
  fi
  WIN_SRC=$(win_fetch_source "$1")
  win_log "编译 $(basename "$WIN_PREFIX")"
}
