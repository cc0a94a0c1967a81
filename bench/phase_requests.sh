#!/usr/bin/env bash
# How often the engine asks the client for the game phase while it waits in the lobby, with the
# client's event stream up or down (the stand-in client serves one; "down" points the engine at a
# port nobody listens on). A timing run: the engine runs for SECONDS, the stand-in counts.
#   bench/phase_requests.sh BUILD_DIR [SECONDS] [up|down]
set -euo pipefail
build=$1 seconds=${2:-60} stream=${3:-down}
src=$(cd "$(dirname "$0")/.." && pwd)
source "$src/bench/standin.sh"
standin_start "$build" lobby
if [ "$stream" = down ]; then events=1; fi
VANTREL_HOME=$work/home VANTREL_LCU_INSTALL_PATHS=$work/client VANTREL_LIVE_CLIENT_URL=$live VANTREL_LCU_EVENT_PORT=$events \
  "$build/bin/vantrel-engine" --duration "$seconds" >"$work/engine.log" 2>&1 || true
standin_stop
asked=$(sed -n 's/^phase asked //p' "$work/standin.err")
awk -v n="$asked" -v s="$seconds" -v e="$stream" \
  'BEGIN {printf "event stream %s: %d phase requests in %d s = %.2f a second\n", e, n, s, n / s}'
