#!/usr/bin/env bash
# ./run.sh        install what is missing, build, start the program
# ./run.sh test   install what is missing, build, run every test
# ./run.sh build  install what is missing, build only (into build/, executables in build/bin/)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD_DIR=${VANTREL_BUILD_DIR:-$ROOT/build}
BUILD_TYPE=${VANTREL_BUILD_TYPE:-RelWithDebInfo}

build() {
  scripts/bootstrap
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
  fi
  cmake --build "$BUILD_DIR" -j "$(nproc)"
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
  start)
    build
    # The desktop shell is not built yet: the data tool is the best entry point for now.
    echo "run.sh: 桌面程序尚未构建，先运行数据工具 vantrel-data info"
    exec "$BUILD_DIR/bin/vantrel-data" info
    ;;
  *)
    echo "用法: ./run.sh [test|build]" >&2
    exit 2
    ;;
esac
