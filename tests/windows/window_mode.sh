#!/usr/bin/env bash
# The game's window mode under Wine, as a Chinese player's install has it: the client's lockfile in
# 英雄联盟 国服\LeagueClient, the game's settings in 英雄联盟 国服\Game\Config\game.cfg (CRLF, fullscreen).
# The stand-in client does not serve the game settings, so the file tells. vantrel-client.exe says
# fullscreen with the way to borderless, refuses to switch during the match and switches in the lobby,
# changing only that one value. It runs from the release zip unpacked into a Chinese folder, as a
# player runs it (the build's bin/ when no zip was made).
source "$(dirname "$0")/common.sh" "$@"
zip_file=$(ls "$SRC"/dist/vantrel-*-win64.zip 2>/dev/null | sort -V | tail -n1 || true)
if [ -n "$zip_file" ]; then
  unzip -q "$zip_file" -d "$WORK/玩家 程序"
  exe=$(ls "$WORK/玩家 程序"/vantrel-*/vantrel-client.exe)
  home=()
else
  exe=$WIN/bin/vantrel-client.exe
  home=(VANTREL_HOME="$(winpath "$SRC")")
fi
game="$WORK/英雄联盟 国服"
cfg="$game/Game/Config/game.cfg"
mkdir -p "$(dirname "$cfg")"
cp "$SRC/tests/fixtures/game/game-fullscreen-crlf.cfg" "$cfg"
client() {
  local live
  live=$(sed -n 's/^VANTREL_LIVE_CLIENT_URL=//p' "$WORK/env")
  env "${home[@]}" VANTREL_LCU_INSTALL_PATHS="$(winpath "$game")" VANTREL_LIVE_CLIENT_URL="$live" wine "$exe" "$@"
}

start_stand_in_client match "$game/LeagueClient"
json=$(client status --json 2>"$WORK/err") || { cat "$WORK/err" >&2; fail "status --json"; }
grep -qF '"window_mode":"fullscreen"' <<<"$json" || fail "status --json: $json"
plain=$(client status 2>>"$WORK/err") || fail "status"
echo "$plain"
for expected in "游戏窗口模式: 全屏（来自" "game.cfg" "窗口模式 → 无边框"; do
  grep -qF "$expected" <<<"$plain" || fail "status: expected $expected"
done
set +e
refused=$(client borderless 2>&1)
rc=$?
set -e
echo "$refused"
[ "$rc" = 1 ] || fail "borderless during the match exited $rc"
grep -qF "视频 → 窗口模式" <<<"$refused" || fail "borderless: no in-game way"
cmp -s "$cfg" "$SRC/tests/fixtures/game/game-fullscreen-crlf.cfg" || fail "game.cfg changed during the match"

kill "$STANDIN"; wait "$STANDIN" 2>/dev/null || true
rm -f "$WORK/env"
start_stand_in_client lobby "$game/LeagueClient"
switched=$(client borderless 2>&1) || { echo "$switched" >&2; fail "borderless in the lobby"; }
echo "$switched"
cmp -s "$cfg.vantrel-bak" "$SRC/tests/fixtures/game/game-fullscreen-crlf.cfg" || fail "no backup of the previous game.cfg"
# Only that one value changed: the file is the original with WindowMode=0 made 2, CRLF kept.
sed 's/^WindowMode=0\r$/WindowMode=2\r/' "$SRC/tests/fixtures/game/game-fullscreen-crlf.cfg" >"$WORK/expected.cfg"
cmp "$cfg" "$WORK/expected.cfg" || fail "game.cfg differs from the original beyond WindowMode"
[ "$(ls "$(dirname "$cfg")" | wc -l)" = 2 ] || fail "files left beside game.cfg: $(ls "$(dirname "$cfg")")"
json=$(client status --json 2>/dev/null) || fail "status --json after the switch"
grep -qF '"window_mode":"borderless"' <<<"$json" || fail "after the switch: $json"
grep -qF stand-in-password <<<"$json$plain$refused$switched$(cat "$WORK/err")" && fail "the password was printed"
echo "window mode under Wine: ok"
