#!/usr/bin/env bash
# The engine's processor time while it idles in a match (the stand-in client: a match in progress,
# the champion alive at level 3, no offer on screen), as a timing run: the ticks its process (and,
# under Wine, the wineserver) spent over SECONDS after a warm-up of 15 s, as a share of one core.
#   bench/idle_cpu.sh linux BUILD_DIR [SECONDS]                      (on an X display: xvfb-run)
#   tests/windows/wine-session WIN_BUILD_DIR bench/idle_cpu.sh wine WIN_BUILD_DIR HOST_BUILD_DIR [SECONDS]
set -euo pipefail
mode=$1
src=$(cd "$(dirname "$0")/.." && pwd)
if [ "$mode" = wine ]; then win=$2 host=$3 seconds=${4:-60}; else host=$2 seconds=${3:-60}; fi
source "$src/bench/standin.sh"
standin_start "$host" match
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
if [ "$mode" = wine ]; then
  winpath() { echo "Z:$1" | tr / '\\'; }
  VANTREL_HOME=$(winpath "$work/home") VANTREL_LCU_INSTALL_PATHS=$(winpath "$work/client") VANTREL_LIVE_CLIENT_URL=$live \
    VANTREL_LCU_EVENT_PORT=$events wine "$win/bin/vantrel-engine.exe" --duration $((seconds + 30)) >"$work/engine.log" 2>&1 &
  pids+=($!)
  sleep 15
  engine=$(pgrep -f 'vantrel-engine.exe' | head -n1)
  # Debian runs it as wineserver64.
  server=$(pgrep -x 'wineserver(64)?' | head -n1 || true)
else
  VANTREL_HOME=$work/home VANTREL_LCU_INSTALL_PATHS=$work/client VANTREL_LIVE_CLIENT_URL=$live VANTREL_LCU_EVENT_PORT=$events \
    "$host/bin/vantrel-engine" --duration $((seconds + 30)) >"$work/engine.log" 2>&1 &
  engine=$!
  pids+=($engine)
  sleep 15
  server=
fi
hz=$(getconf CLK_TCK)
e0=$(ticks "$engine"); s0=${server:+$(ticks "$server")}
sleep "$seconds"
e1=$(ticks "$engine"); s1=${server:+$(ticks "$server")}
awk -v t=$((e1 - e0)) -v hz="$hz" -v s="$seconds" 'BEGIN {printf "engine: %d ticks in %d s = %.2f %% of one core\n", t, s, 100 * t / hz / s}'
[ -n "$server" ] && awk -v t=$((s1 - s0)) -v hz="$hz" -v s="$seconds" \
  'BEGIN {printf "wineserver: %d ticks in %d s = %.2f %% of one core\n", t, s, 100 * t / hz / s}'
standin_stop
echo "stand-in client: $(grep -c '^subscribed ' "$work/standin.err") event subscriptions, $(sed -n 's/^phase asked //p' "$work/standin.err") phase requests"
