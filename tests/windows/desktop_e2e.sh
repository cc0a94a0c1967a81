#!/usr/bin/env bash
# The desktop program end to end, as a player meets it on Windows: the stand-in client reports a
# match where the player's champion is dead at level 7, the stand-in game window shows an offer,
# vantrel.exe is started with a data folder whose statistics rank the cards, and its power button is
# clicked. The overlay must show the three cards with one recommended, each over its own card at the
# session's display scaling (wine-session --dpi), and let a click on a card label through to the game
# window; a second start of the program must end at once and bring the first's window to the front;
# the program's printed lines (what its log pane shows) must report the recommendation and the
# second start. Run by wine-session.
source "$(dirname "$0")/common.sh" "$@"
client=
cleanup_all() {
  [ -n "$client" ] && kill "$client" 2>/dev/null && wait "$client" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup_all EXIT

"$HOST/tests/vantrel-stand-in-client" "$WORK/client" dead7 >"$WORK/env" &
client=$!
"$HOST/tests/vantrel-render-offer" "$WORK/home" || fail "rendering the offer"
# The player's folder: the rendered set's data, the shipped champion map and rune pages, the OCR
# models, and a database check made a moment ago (so the program asks no outside server).
cp "$SRC/data/champions.json" "$SRC/data/aram_runes.json" "$WORK/home/data/"
echo "{\"last_check\": $(date +%s)}" >"$WORK/home/data/augments_sync_state.json"
ln -s "$SRC/models" "$WORK/home/models"
wait_for_file "$WORK/env" && grep -q '^VANTREL_LIVE_CLIENT_URL=' "$WORK/env" || fail "the stand-in client did not start"
live_url=$(sed -n 's/^VANTREL_LIVE_CLIENT_URL=//p' "$WORK/env")

wine "$WIN/tests/vantrel_game_window.exe" "$(winpath "$WORK/home/offer-1080.png")" "$(winpath "$WORK/ready")" \
  "$(winpath "$WORK/clicks")" &
wait_for_file "$WORK/ready" || fail "the game window never painted"
mkdir -p "$WIN/screenshots"

# Installed where players put it: a folder with a Chinese name and a space (the build's programs,
# linked, so the program sees its own path as that folder).
app="$WORK/英雄联盟 助手"
ln -s "$WIN/bin" "$app"
# The program's printed lines reach its standard output as well as the log pane.
VANTREL_HOME=$(winpath "$WORK/home") VANTREL_LCU_INSTALL_PATHS=$(winpath "$WORK/client") \
  VANTREL_LIVE_CLIENT_URL=$live_url wine "$app/vantrel.exe" >"$WORK/vantrel.log" 2>&1 &
dpi=${VANTREL_WINE_DPI:-96}
shot=$WIN/screenshots/wine_desktop_overlay_${dpi}dpi.png
echo "display scaling: $dpi DPI ($((dpi * 100 / 96)) %)"
status=0
# The driver starts the program a second time as the player would (same environment).
VANTREL_HOME=$(winpath "$WORK/home") VANTREL_LCU_INSTALL_PATHS=$(winpath "$WORK/client") \
  VANTREL_LIVE_CLIENT_URL=$live_url wine "$WIN/tests/vantrel_desktop_driver.exe" "$(winpath "$WORK/home/offer-1080.png")" \
  "$(winpath "$WORK/clicks")" 180 "$(winpath "$shot")" "$(winpath "$app/vantrel.exe")" || status=$?
echo "screenshot: $shot"
# The log lines may trail the overlay by a moment.
for _ in $(seq 300); do grep -q '推荐已更新' "$WORK/vantrel.log" && grep -q '再次启动了' "$WORK/vantrel.log" && break; sleep 0.1; done
echo "--- vantrel.exe output"
cat "$WORK/vantrel.log"
[ "$status" = 0 ] || fail "the desktop program under Wine (driver exit status $status)"
grep -q '检查点 Lv.7 推荐已更新' "$WORK/vantrel.log" || fail "the log does not report the recommendation"
grep -q '再次启动了 Vantrel' "$WORK/vantrel.log" || fail "the log does not report the second start"
echo "desktop program end to end under Wine: ok"
