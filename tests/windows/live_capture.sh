#!/usr/bin/env bash
# The live GDI capture: a Win32 window of class "RiotWindowClass" titled
# "League of Legends (TM) Client" shows a rendered offer; vantrel-analyze.exe --live finds that
# window, grabs it through GDI and reads the three cards as the Linux build reads the same image.
source "$(dirname "$0")/common.sh" "$@"
"$HOST/tests/vantrel-render-offer" "$WORK/set" || fail "rendering the offer"
wine "$WIN/tests/vantrel_game_window.exe" "$(winpath "$WORK/set/offer-1080.png")" "$(winpath "$WORK/ready")" &
wait_for_file "$WORK/ready" || fail "the game window never painted"
sleep 1
VANTREL_HOME=$(winpath "$WORK/set") wine "$WIN/bin/vantrel-analyze.exe" --models "$(winpath "$SRC/models")" \
  --hero EZ --live --json >"$WORK/windows.jsonl" 2>"$WORK/err" || { cat "$WORK/err" >&2; fail "vantrel-analyze.exe --live"; }
cat "$WORK/windows.jsonl"
VANTREL_HOME=$WORK/set "$HOST/bin/vantrel-analyze" --models "$SRC/models" --hero EZ --json "$WORK/set/offer-1080.png" \
  >"$WORK/linux.jsonl" 2>/dev/null || fail "the Linux vantrel-analyze"
grep -qF '"reads":{"hex_1":"大力士","hex_2":"术士果汁盒","hex_3":"HexCore"}' "$WORK/windows.jsonl" \
  || fail "the live capture did not read the three cards"
cmake -DA="$WORK/linux.jsonl" -DB="$WORK/windows.jsonl" -P "$(dirname "$0")/compare_analyses.cmake"
echo "live GDI capture under Wine: ok"
