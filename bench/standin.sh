# Shared by the engine timing runs (sourced): a data folder as a player's after an update and the
# self-check (statistics for the stand-in's champion, the stand-in augment database), and the Linux
# build's stand-in client in SCENARIO (vantrel-stand-in-client's). Sets work (removed on exit), pids
# (ended on exit; the stand-in first), live and events (its Live Client address and event-stream port).
#   standin_start HOST_BUILD_DIR SCENARIO
standin_start() {
  local src
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  work=$(mktemp -d)
  pids=()
  trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
  mkdir -p "$work/home"
  cp -r "$src/data" "$work/home/data"
  printf '中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n探险家,Ezreal,黄金,1,1,海克斯科技\r\n' >"$work/home/data/hero_augments.csv"
  cp "$src/tests/fixtures/standin/golden/augments_official.json" "$work/home/data/"
  "$1/tests/vantrel-stand-in-client" "$work/client" "$2" >"$work/env" 2>"$work/standin.err" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/env" ] && break; sleep 0.1; done
  live=$(sed -n 's/^VANTREL_LIVE_CLIENT_URL=//p' "$work/env")
  events=$(sed -n 's/^VANTREL_LCU_EVENT_PORT=//p' "$work/env")
}

# Ends the stand-in client, which then writes what it counted to $work/standin.err.
standin_stop() {
  kill "${pids[0]}"
  wait "${pids[0]}" 2>/dev/null || true
}
