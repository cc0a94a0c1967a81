#!/usr/bin/env bash
# Where a release unpacked into a folder the player cannot write (a zip under C:\Program Files) keeps
# the player's data, as an unelevated start and the elevated restart meet it. Wine runs as a user
# without root's rights (root writes into read-only folders) in a prefix of its own, profile
# C:\users\玩家; the release is in C:\游戏 工具\Vantrel, read-only for the unelevated starts and
# writable for the elevated ones. Whichever mode comes first, the settings and statistics saved in
# one are found in the other, and from the first fallback on the data stays in
# %LOCALAPPDATA%\Vantrel, which vantrel-data info names. The shipped data copied there follows a
# newer release as the installer's does: an edited file stays, whatever its date, with the release's
# beside it as .new (one line, once); an untouched one is replaced; one no longer shipped is left;
# a copy cut short leaves the file whole. Arguments as for every script here (common.sh).
source "$(dirname "$0")/common.sh" "$@"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT

# The player: uid 65534 when this runs as root, else the user running it.
player_uid=$(id -u)
[ "$player_uid" = 0 ] && player_uid=65534
chmod 755 "$WORK"
home=$WORK/home
mkdir -p "$home"
chown "$player_uid" "$home"
# The prefix is this build folder's, made once for that user (about 20 s).
export WINEPREFIX=$WIN/wine-prefix-unprivileged
as_player() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid="$player_uid" --regid="$player_uid" --clear-groups env -u XDG_RUNTIME_DIR HOME="$home" "$@"
  else
    env HOME="$home" "$@"
  fi
}
(
  flock 9
  if [ ! -f "$WINEPREFIX/.vantrel-ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    chown "$player_uid" "$WINEPREFIX"
    as_player wineboot -i >/dev/null 2>&1
    as_player wineserver -w
    touch "$WINEPREFIX/.vantrel-ready"
  fi
) 9>"$WIN/wine-prefix-unprivileged.lock"
pwine() { as_player wine "$@"; }

profile=$WINEPREFIX/drive_c/users/$USER
user_dir=$profile/AppData/Local/Vantrel
USER_DIR="C:\\users\\$USER\\AppData\\Local\\Vantrel"
tools_dir="$WINEPREFIX/drive_c/游戏 工具"
app="$tools_dir/Vantrel"
APP='C:\游戏 工具\Vantrel'
helper=$WIN/tests/vantrel_text_helper.exe

# A release's data/ with its manifest, as release.sh writes it.
write_manifest() {
  (cd "$1" && find . -maxdepth 1 -type f ! -name shipped.sha256 -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 sha256sum --) >"$1/shipped.sha256"
}
fresh_release() {
  [ ! -d "$tools_dir" ] || chmod -R u+w "$tools_dir"
  rm -rf "$tools_dir" "$user_dir"
  mkdir -p "$app/data"
  for f in "$WIN"/bin/*.exe "$WIN"/bin/*.dll; do ln -s "$f" "$app/$(basename "$f")"; done
  cp "$SRC"/data/*.json "$app/data/"
  rm -f "$app/data/settings.json" "$app/data/hero_augments.csv"  # a checkout's own, not shipped
  write_manifest "$app/data"
  chmod 755 "$tools_dir"
}
# elevated yes|no: the program folder writable for the player, or not.
elevated() {
  if [ "$1" = yes ]; then chmod 777 "$app" "$app/data"; else chmod 555 "$app" "$app/data"; fi
}

# The stand-in data repository: statistics for every shipped champion.
mkdir -p "$WORK/repo/data"
{
  printf '\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n'
  sed -n 's/^ *"\([^"]*\)": "\([^"]*\)",\{0,1\}$/\1,\2,黄金,1,1,海克斯\r/p' "$SRC/data/champions.json"
} >"$WORK/repo/data/hero_augments.csv"
champions=$(($(wc -l <"$WORK/repo/data/hero_augments.csv") - 1))
"$HOST/tests/vantrel_static_server" "$WORK/repo" >"$WORK/repo.port" &
pids+=($!)
wait_for_file "$WORK/repo.port" || fail "the stand-in data repository did not start"
export VANTREL_REPO_URL=http://127.0.0.1:$(head -n1 "$WORK/repo.port")

json_field() { sed -n "s/.*\"$1\":\(\"[^\"]*\"\|[^,}]*\).*/\1/p" "$2" | tr -d '"' | sed 's/\\\\/\\/g'; }
# info LABEL EXPECTED_BASE: vantrel-data info --json from the program folder; the base it names.
info() {
  pwine "$app/vantrel-data.exe" info --json >"$WORK/info.json" 2>"$WORK/info.err" || { cat "$WORK/info.err"; fail "$1: info exited with $?"; }
  local base
  base=$(json_field base_dir "$WORK/info.json")
  [ "$base" = "$2" ] || { cat "$WORK/info.json"; fail "$1: the data is in $base, not in $2"; }
}

for order in unelevated elevated; do
  fresh_release
  if [ $order = elevated ]; then first=yes second=no first_base=$APP; else first=no second=yes first_base=$USER_DIR; fi
  elevated $first
  # The settings and a statistics download, saved in the first mode.
  VANTREL_HOME=$APP pwine "$helper" settings >"$WORK/saved.txt" 2>&1 || { cat "$WORK/saved.txt"; fail "$order first: the settings were not saved"; }
  grep -qF "file=$first_base\\data\\settings.json" "$WORK/saved.txt" || { cat "$WORK/saved.txt"; fail "$order first: settings saved elsewhere"; }
  pwine "$app/vantrel-data.exe" download hero_augments.csv >"$WORK/download.txt" 2>&1 || { cat "$WORK/download.txt"; fail "$order first: the download failed"; }
  info "$order first" "$first_base"
  # Then the other mode, and the first again: the data is in the user folder and all there.
  for mode in $second $first; do
    elevated $mode
    label="$order first, then elevated=$mode"
    info "$label" "$USER_DIR"
    [ "$(json_field heroes "$WORK/info.json")" = "$champions" ] || { cat "$WORK/info.json"; fail "$label: the statistics are missing"; }
    json_field data_notice "$WORK/info.json" | grep -qF "$USER_DIR" || { cat "$WORK/info.json"; fail "$label: info does not say where the data is"; }
    VANTREL_HOME=$APP pwine "$helper" read-settings >"$WORK/read.txt" 2>&1
    grep -qF 'wegame_path=D:\游戏 工具\WeGame\wegame.exe' "$WORK/read.txt" || { cat "$WORK/read.txt"; fail "$label: the settings are missing"; }
    echo "$label: data in $USER_DIR, $champions heroes, settings found; $(json_field data_notice "$WORK/info.json")"
  done
done

# A newer release over the user folder's copy of the shipped data, unelevated.
elevated no
data=$user_dir/data
edited='{"玩家": "自己改过的符文"}'
printf '%s' "$edited" >"$data/aram_runes.json"
touch -d 2001-01-01 "$data/aram_runes.json"
cp "$data/pinyin_map.json" "$WORK/pinyin_before"
printf '{"新版": "新版本的符文"}' >"$app/data/aram_runes.json"
printf '{"新版": "新版本的称号"}' >"$app/data/champion_titles.json"
rm "$app/data/pinyin_map.json"
write_manifest "$app/data"
pwine "$app/vantrel-data.exe" info >"$WORK/upgrade.txt" 2>&1 || { cat "$WORK/upgrade.txt"; fail "info after the upgrade exited with $?"; }
cat "$WORK/upgrade.txt"
[ "$(cat "$data/aram_runes.json")" = "$edited" ] || fail "the upgrade replaced the player's edited aram_runes.json"
cmp -s "$data/aram_runes.json.new" "$app/data/aram_runes.json" || fail "aram_runes.json.new is not the release's"
[ "$(grep -c "aram_runes.json 改动过" "$WORK/upgrade.txt")" = 1 ] || fail "not one line for the kept aram_runes.json"
grep -qF "$USER_DIR\\data\\aram_runes.json.new" "$WORK/upgrade.txt" || fail "the line does not say where the release's version is"
cmp -s "$data/champion_titles.json" "$app/data/champion_titles.json" || fail "the untouched champion_titles.json was not replaced"
cmp -s "$data/pinyin_map.json" "$WORK/pinyin_before" || fail "pinyin_map.json, no longer shipped, was touched"
pwine "$app/vantrel-data.exe" info >"$WORK/again.txt" 2>&1 || true
! grep -q "改动过" "$WORK/again.txt" || fail "the next start said again what it had said"

# The copy cut short by a file size limit (as a full disk or a power cut would): the file it was
# replacing stays whole; the next start completes it.
cp "$app/data/champion_titles.json" "$WORK/titles_before"
head -c 4000000 /dev/zero | tr '\0' ' ' >"$app/data/champion_titles.json"
write_manifest "$app/data"
# A server that outlives the limited run, started without the limit (it writes the registry).
as_player wineserver -w
as_player wineserver -p
status=0
(ulimit -f 1024; pwine "$app/vantrel-data.exe" info) >"$WORK/cut.txt" 2>&1 || status=$?
cmp -s "$data/champion_titles.json" "$WORK/titles_before" || fail "the cut copy changed champion_titles.json"
echo "copy cut short: exit $status, champion_titles.json whole; temporary files: $(cd "$data" && ls -a | grep '\.tmp$' | tr '\n' ' ')"
pwine "$app/vantrel-data.exe" info >"$WORK/after.txt" 2>&1 || true
cmp -s "$data/champion_titles.json" "$app/data/champion_titles.json" || { cat "$WORK/after.txt"; fail "the next start did not complete champion_titles.json"; }
as_player wineserver -k 2>/dev/null || true
echo "data folder under Wine as a user without administrator rights: ok"
