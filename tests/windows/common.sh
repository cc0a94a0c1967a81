# Shared by the Windows test scripts (sourced; run by wine-session, which sets DISPLAY and the Wine
# prefix). Arguments of every script: WIN_BUILD_DIR HOST_BUILD_DIR SOURCE_DIR.
set -euo pipefail
WIN=$1 HOST=$2 SRC=$3
# Players keep the game and their files in folders with Chinese names and spaces; so do these.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/测试 目录.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# Linux path -> the same file as Wine's drive Z: sees it.
winpath() { echo "Z:$1" | tr / '\\'; }
fail() { echo "FAILED: $*" >&2; exit 1; }
# Waits up to 60 s for a file to appear.
wait_for_file() {
  for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done
  return 1
}
# Starts the Linux build's stand-in client (SCENARIO as vantrel-stand-in-client takes it) with its
# lockfile in $WORK/client (or the folder given second), its environment lines in $WORK/env and its standard error in
# $WORK/standin.err; ends it with the script. Sets STANDIN (its process id).
start_stand_in_client() {
  "$HOST/tests/vantrel-stand-in-client" "${2:-$WORK/client}" "$1" >"$WORK/env" 2>"$WORK/standin.err" &
  STANDIN=$!
  trap 'kill $STANDIN 2>/dev/null || true; rm -rf "$WORK"' EXIT
  wait_for_file "$WORK/env" || fail "the stand-in client did not start"
  sleep 0.5
}
# The stand-in's event stream port (after start_stand_in_client).
stand_in_event_port() { sed -n 's/^VANTREL_LCU_EVENT_PORT=//p' "$WORK/env"; }
# vantrel-client.exe watch --json for SECONDS against the stand-in client, then the stand-in ended
# (its report in $WORK/standin.err). Sets OUT (what the program printed) and leaves its standard
# error in $WORK/err.
watch_stand_in_client() {
  OUT=$(VANTREL_HOME=$(winpath "$SRC") VANTREL_LCU_INSTALL_PATHS=$(winpath "$WORK/client") \
        VANTREL_LCU_EVENT_PORT=$(stand_in_event_port) \
        wine "$WIN/bin/vantrel-client.exe" watch --seconds "$1" --json 2>"$WORK/err") \
    || { cat "$WORK/err" >&2; fail "vantrel-client.exe watch"; }
  kill -TERM $STANDIN
  wait $STANDIN || true
}
