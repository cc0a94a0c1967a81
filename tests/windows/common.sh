# Shared by the Windows test scripts (sourced; run by wine-session, which sets DISPLAY and the Wine
# prefix). Arguments of every script: WIN_BUILD_DIR HOST_BUILD_DIR SOURCE_DIR.
set -euo pipefail
WIN=$1 HOST=$2 SRC=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# Linux path -> the same file as Wine's drive Z: sees it.
winpath() { echo "Z:$1" | tr / '\\'; }
fail() { echo "FAILED: $*" >&2; exit 1; }
# Waits up to 60 s for a file to appear.
wait_for_file() {
  for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done
  return 1
}
