#!/usr/bin/env bash
# ./run.sh        install what is missing, build the program, start it
# ./run.sh test   install what is missing, build everything, run every test
# ./run.sh build  install what is missing, build everything (into build/, executables in build/bin/)
# ./run.sh windows  cross-build the programs for Windows and the release (build-win/, dist/; see scripts/build-windows)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD_DIR=${VANTREL_BUILD_DIR:-$ROOT/build}
BUILD_TYPE=${VANTREL_BUILD_TYPE:-RelWithDebInfo}

# What `./run.sh` builds and starts: the desktop program.
PROGRAM=(vantrel)

# build [target]: everything, or one target and what it needs.
# ccache, where installed, shares compiled objects between checkouts (paths taken relative to it).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
build() {
  scripts/bootstrap
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${launcher[@]}" >/dev/null
  fi
  cmake --build "$BUILD_DIR" -j "$(nproc)" ${1:+--target "$1"}
}

case "${1:-start}" in
  build)
    build
    ;;
  test)
    build
    cd "$BUILD_DIR"
    ctest --output-on-failure -j "$(nproc)" "${@:2}"
    ;;
  windows)
    exec scripts/build-windows "${@:2}"
    ;;
  start)
    build "${PROGRAM[0]}"
    # The checkout's data set, also when the build directory lives elsewhere.
    export VANTREL_HOME=${VANTREL_HOME:-$ROOT}
    exec "$BUILD_DIR/bin/${PROGRAM[0]}" "${PROGRAM[@]:1}"
    ;;
  *)
    echo "用法: ./run.sh [test|build|windows]" >&2
    exit 2
    ;;
esac
