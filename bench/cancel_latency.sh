#!/usr/bin/env bash
# How long Ctrl+C takes to end a crawl while a page is read: vantrel-updater runs a full update
# against the stand-in statistics site, whose pages keep every browser command waiting about
# BUSY_MS once a tier tab was clicked; the signal comes inside such a command. Prints each run's
# time from the signal to the tool's exit (browser and driver ended, finished champions saved).
#   bench/cancel_latency.sh [BUILD_DIR] [RUNS] [BUSY_MS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
busy=${3:-800}
work=$(mktemp -d)
site_pid=
trap '[ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null; rm -rf "$work"' EXIT
"$build/tests/vantrel-stats-site" 4 --busy "$busy" --data-dragon >"$work/site" &
site_pid=$!
for _ in $(seq 100); do [ -s "$work/site" ] && break; sleep 0.05; done
url=$(cat "$work/site")
mkdir -p "$work/home/data" "$work/tmp"
export VANTREL_HOME=$work/home VANTREL_STATS_URL=$url VANTREL_DDRAGON_URL=$url TMPDIR=$work/tmp
export VANTREL_DRIVER_URL=http://127.0.0.1:9 XDG_CACHE_HOME=$work/cache
for run in $(seq "$runs"); do
  : >"$work/out"
  "$build/bin/vantrel-updater" run --mode full >"$work/out" 2>&1 &
  pid=$!
  # The second champion's 全部 list read: its first tier tab is being clicked on a busy page.
  for _ in $(seq 2400); do
    [ "$(grep -c '「全部」共' "$work/out")" -ge 2 ] && break
    sleep 0.05
  done
  sleep 0.3
  start=$(date +%s%N)
  kill -INT "$pid"
  code=0
  wait "$pid" || code=$?
  end=$(date +%s%N)
  left=$(pgrep -f "$work/tmp" | wc -l || true)
  printf '第 %d 次: Ctrl+C 到退出 %d ms (退出码 %d, 剩余浏览器进程 %d)\n' "$run" $(((end - start) / 1000000)) "$code" "$left"
done
tail -n 1 "$work/out"
