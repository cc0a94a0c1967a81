#!/usr/bin/env bash
# How often the engine asks the client for the game phase while it waits in the lobby, with the
# client's event stream up or down (the stand-in client serves one; "down" points the engine at a
# port nobody listens on). A timing run: the engine runs for SECONDS, the stand-in counts.
#   bench/phase_requests.sh BUILD_DIR [SECONDS] [up|down]
set -euo pipefail
build=$1 seconds=${2:-60} stream=${3:-down}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/home"
cp -r "$src/data" "$work/home/data"
printf '中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n探险家,Ezreal,黄金,1,1,海克斯科技\r\n' >"$work/home/data/hero_augments.csv"
cp "$src/tests/fixtures/standin/golden/augments_official.json" "$work/home/data/"
"$build/tests/vantrel-stand-in-client" "$work/client" lobby >"$work/env" 2>"$work/standin.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/env" ] && break; sleep 0.1; done
live=$(sed -n 's/^VANTREL_LIVE_CLIENT_URL=//p' "$work/env")
events=$(sed -n 's/^VANTREL_LCU_EVENT_PORT=//p' "$work/env")
if [ "$stream" = down ]; then events=1; fi
VANTREL_HOME=$work/home VANTREL_LCU_INSTALL_PATHS=$work/client VANTREL_LIVE_CLIENT_URL=$live VANTREL_LCU_EVENT_PORT=$events \
  "$build/bin/vantrel-engine" --duration "$seconds" >"$work/engine.log" 2>&1 || true
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
asked=$(sed -n 's/^phase asked //p' "$work/standin.err")
awk -v n="$asked" -v s="$seconds" -v e="$stream" \
  'BEGIN {printf "event stream %s: %d phase requests in %d s = %.2f a second\n", e, n, s, n / s}'
