#!/usr/bin/env bash
# A player's Windows in Chinese, under Wine: the session's locale (VANTREL_WINE_LOCALE, so code page
# 936 or 1252) and user name (VANTREL_WINE_USER, e.g. 玩家) come from wine-session; the programs are
# unpacked into C:\游戏 工具\Vantrel (Chinese characters and a blank). Each case runs on, and the
# table of cases with ok/FAILED is printed at the end; any FAILED fails the test.
source "$(dirname "$0")/common.sh" "$@"
locale_name=${VANTREL_WINE_LOCALE:-C}
case "$locale_name" in
  zh_CN*) want_acp=936 ;;
  en_US*) want_acp=1252 ;;
  *) want_acp= ;;
esac
user_name=${VANTREL_WINE_USER:-$(id -un)}
helper=$WIN/tests/vantrel_text_helper.exe
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT

# The first start of a fresh prefix makes the user's profile; later starts only read it.
wine "$helper" system >"$WORK/system.txt" 2>/dev/null || true

# The release where a player unpacks it: the programs and their DLLs (links into the build), a
# data/ of its own and the models.
drive_c=$WINEPREFIX/drive_c
tools_dir="$drive_c/游戏 工具"
app="$tools_dir/Vantrel"
rm -rf "$tools_dir"
mkdir -p "$app/data"
for f in "$WIN"/bin/*.exe "$WIN"/bin/*.dll; do ln -s "$f" "$app/$(basename "$f")"; done
for d in platforms styles imageformats; do [ -d "$WIN/bin/$d" ] && ln -s "$WIN/bin/$d" "$app/$d"; done
cp "$SRC"/data/*.json "$app/data/"
ln -s "$SRC/models" "$app/models"
APP='C:\游戏 工具\Vantrel'

results=()
failed=0
# run_case NAME FUNCTION: the function's output goes to the log; its status decides the row.
run_case() {
  local name=$1
  echo "== $name"
  if "$2" >"$WORK/case.log" 2>&1; then
    results+=("$name|ok")
  else
    results+=("$name|FAILED")
    failed=1
  fi
  cat "$WORK/case.log"
}
expect() { grep -qF -- "$1" "$2" || { echo "expected '$1' in $2:"; cat "$2"; return 1; }; }

# The session is what it claims: the code page of the locale, the Chinese user and their folders.
case_system() {
  wine "$helper" system >"$WORK/system.txt" || return 1
  cat "$WORK/system.txt"
  [ -z "$want_acp" ] || expect "acp=$want_acp" "$WORK/system.txt" || return 1
  expect "user=$user_name" "$WORK/system.txt" || return 1
  expect "localappdata=C:\\users\\$user_name\\" "$WORK/system.txt"
}

# The data tool from the Chinese folder: into a pipe (UTF-8) and onto a console (WriteConsoleW,
# shown here through the terminal Wine's console writes to).
case_console() {
  wine "$app/vantrel-data.exe" info >"$WORK/pipe.txt" 2>&1 || true
  expect "数据目录: $APP\\data" "$WORK/pipe.txt" || return 1
  script -qec "wine '$app/vantrel-data.exe' search 金克丝" /dev/null </dev/null >"$WORK/tty.txt" 2>&1 || true
  tr -d '\r' <"$WORK/tty.txt" >"$WORK/tty-clean.txt"
  cat "$WORK/tty-clean.txt"
  expect "金克丝: 暴走萝莉（精确）" "$WORK/tty-clean.txt"
}

# A screenshot named as Windows names them, in a Chinese folder, read for a hero typed by one of
# the names players use (金克丝 is 暴走萝莉's): the rendered offer's data set with the shipped
# champion names and statistics for 暴走萝莉 as well.
case_analyze() {
  "$HOST/tests/vantrel-render-offer" "$WORK/set" >/dev/null || return 1
  local set_dir="$tools_dir/识别 数据"
  mkdir -p "$set_dir/截图"
  cp -r "$WORK/set/data" "$set_dir/"
  cp "$SRC"/data/{champions,champion_titles,pinyin_map}.json "$set_dir/data/"
  sed -n 's/^探险家,Ezreal,/暴走萝莉,Jinx,/p' "$WORK/set/data/hero_augments.csv" >>"$set_dir/data/hero_augments.csv"
  cp "$WORK/set/offer-1080.png" "$set_dir/截图/屏幕截图 1.png"
  VANTREL_HOME='C:\游戏 工具\识别 数据' wine "$app/vantrel-analyze.exe" --hero 金克丝 \
    'C:\游戏 工具\识别 数据\截图\屏幕截图 1.png' >"$WORK/analyze.txt" 2>"$WORK/analyze.err" \
    || { cat "$WORK/analyze.err"; return 1; }
  cat "$WORK/analyze.txt"
  expect '== C:\游戏 工具\识别 数据\截图\屏幕截图 1.png ==' "$WORK/analyze.txt" \
    && expect '★ hex_2 【术士果汁盒】' "$WORK/analyze.txt" && expect '识别原文: 大力士' "$WORK/analyze.txt"
}

# The League client installed in a Chinese folder, found through its lockfile there.
case_client() {
  local game="$tools_dir/英雄联盟"
  "$HOST/tests/vantrel-stand-in-client" "$game" match >"$WORK/client-env" &
  pids+=($!)
  wait_for_file "$WORK/client-env" || { echo "the stand-in client did not start"; return 1; }
  sleep 0.5
  local live
  live=$(sed -n 's/^VANTREL_LIVE_CLIENT_URL=//p' "$WORK/client-env")
  VANTREL_LCU_INSTALL_PATHS='C:\游戏 工具\英雄联盟' VANTREL_LIVE_CLIENT_URL=$live \
    wine "$app/vantrel-client.exe" status --json >"$WORK/client.json" 2>"$WORK/client.err" \
    || { cat "$WORK/client.err"; return 1; }
  cat "$WORK/client.json"
  expect '"found":true' "$WORK/client.json" && expect '"found_via":"lockfile"' "$WORK/client.json" \
    && expect '"summoner_id":777' "$WORK/client.json"
}

# The stand-in data services: CommunityDragon's tree and a data repository with statistics for
# every shipped champion.
# start_server DIR VARIABLE: serves DIR and sets VARIABLE to its address (in this shell, so that
# the server is ended with the script).
start_server() {
  "$HOST/tests/vantrel_static_server" "$1" >"$WORK/$2.port" &
  pids+=($!)
  wait_for_file "$WORK/$2.port" || fail "the stand-in server for $1 did not start"
  export "$2=http://127.0.0.1:$(head -n1 "$WORK/$2.port")"
}
repo_csv() {
  printf '\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n'
  sed -n 's/^ *"\([^"]*\)": "\([^"]*\)",\{0,1\}$/\1,\2,黄金,1,1,海克斯\r/p' "$SRC/data/champions.json"
}

# The augment database self-check and a statistics download, written into the Chinese folder
# (the database's download cache _augdata/ too).
case_data() {
  wine "$app/vantrel-data.exe" self-check --force >"$WORK/self-check.txt" 2>&1 || { cat "$WORK/self-check.txt"; return 1; }
  cat "$WORK/self-check.txt"
  [ -s "$app/data/augments_official.json" ] && [ -d "$app/_augdata" ] || { echo "no database or cache in $app"; return 1; }
  wine "$app/vantrel-data.exe" download hero_augments.csv >"$WORK/download.txt" 2>&1 || { cat "$WORK/download.txt"; return 1; }
  cat "$WORK/download.txt"
  cmp "$app/data/hero_augments.csv" "$WORK/repo/data/hero_augments.csv"
}

# Settings with a Chinese WeGame path, saved into the Chinese folder and read back.
case_settings() {
  VANTREL_HOME=$APP wine "$helper" settings >"$WORK/settings.txt" 2>&1 || { cat "$WORK/settings.txt"; return 1; }
  cat "$WORK/settings.txt"
  expect 'wegame_path=D:\游戏 工具\WeGame\wegame.exe' "$WORK/settings.txt" || return 1
  expect '"wegame_path": "D:\\游戏 工具\\WeGame\\wegame.exe"' "$app/data/settings.json"
}

# Another program holds hero_augments.csv without FILE_SHARE_DELETE: held throughout, the old file
# stays and the new one is kept beside it; let go after 3 s (the tool takes a second or two to start
# under Wine, so it meets the file still held), the download waits and replaces it.
case_held() {
  local csv="$app/data/hero_augments.csv" before
  cp "$WORK/repo/data/hero_augments.csv" "$csv"
  sed -i '$d' "$csv"  # one champion short of the repository's, so the download replaces it
  before=$(md5sum <"$csv")
  rm -f "$csv.new" "$WORK/ready"
  wine "$helper" hold "$APP\\data\\hero_augments.csv" 9 "Z:$(echo "$WORK/ready" | tr / '\\')" &
  local holder=$!
  pids+=($holder)
  wait_for_file "$WORK/ready" || { echo "the holder did not start"; return 1; }
  wine "$app/vantrel-data.exe" download hero_augments.csv >"$WORK/held.txt" 2>&1
  local code=$?
  wait $holder
  cat "$WORK/held.txt"
  [ $code -ne 0 ] || { echo "a held file was reported replaced"; return 1; }
  expect "$APP\\data\\hero_augments.csv 正被其他程序占用" "$WORK/held.txt" || return 1
  expect "$APP\\data\\hero_augments.csv.new" "$WORK/held.txt" || return 1
  [ "$(md5sum <"$csv")" = "$before" ] || { echo "the held file was changed"; return 1; }
  cmp "$csv.new" "$WORK/repo/data/hero_augments.csv" || return 1

  rm -f "$csv.new" "$WORK/ready"
  wine "$helper" hold "$APP\\data\\hero_augments.csv" 3 "Z:$(echo "$WORK/ready" | tr / '\\')" &
  holder=$!
  pids+=($holder)
  wait_for_file "$WORK/ready" || { echo "the holder did not start"; return 1; }
  wine "$app/vantrel-data.exe" download hero_augments.csv >"$WORK/released.txt" 2>&1 || { cat "$WORK/released.txt"; return 1; }
  wait $holder
  cat "$WORK/released.txt"
  cmp "$csv" "$WORK/repo/data/hero_augments.csv" && [ ! -e "$csv.new" ]
}

mkdir -p "$WORK/repo/data"
repo_csv >"$WORK/repo/data/hero_augments.csv"
start_server "$SRC/tests/fixtures/standin/cdragon" VANTREL_CDRAGON_URL
start_server "$WORK/repo" VANTREL_REPO_URL

run_case "代码页与用户" case_system
run_case "控制台与管道输出" case_console
run_case "中文截图与英雄名" case_analyze
run_case "中文文件夹里的客户端" case_client
run_case "自检与统计下载" case_data
run_case "设置保存与读回" case_settings
run_case "文件被占用时替换" case_held

echo
echo "locale × case ($locale_name, user $user_name, $APP):"
for r in "${results[@]}"; do echo "  $locale_name | ${r%%|*} | ${r##*|}"; done
exit $failed
