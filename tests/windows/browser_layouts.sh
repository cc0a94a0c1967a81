#!/usr/bin/env bash
# vantrel-updater.exe browser --json for the places players have their browsers, in a prefix of its
# own whose user has a Chinese name: Chrome in Program Files; Chrome only in a per-user App Paths
# entry that points to a folder with Chinese characters; Edge alone; Chrome per user beside Edge;
# none. Then the driver for that Chrome (an older major than the newest) and for Edge, from
# stand-ins of the two download services (TLS on 127.0.0.1, named localhost, each source trusting
# only its own host): the driver of the browser's major, kept per major. Prints the table of what
# was printed.
source "$(dirname "$0")/common.sh" "$@"
export LANG=C.UTF-8 USER=测试玩家 LOGNAME=测试玩家
export HOME=$WORK/home WINEPREFIX=$WORK/prefix
mkdir -p "$HOME"
trap 'wineserver -k 2>/dev/null; rm -rf "$WORK"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
drive_c=$WINEPREFIX/drive_c
profile=$drive_c/users/$USER
[ -d "$profile" ] || fail "no profile folder for the user $USER: $(ls "$drive_c/users")"
local_app=$profile/AppData/Local
chrome_exe=$WIN/tests/vantrel_stand_in_chrome.exe
edge_exe=$WIN/tests/vantrel_stand_in_edge.exe
pf="$drive_c/Program Files"
pf86="$drive_c/Program Files (x86)"
app_paths='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\chrome.exe'
portable="$WORK/谷歌浏览器 便携版"
updater=$WIN/bin/vantrel-updater.exe
home=$(winpath "$SRC")

reset() {
  rm -rf "$pf/Google" "$pf86/Google" "$pf86/Microsoft/Edge" "$local_app/Google" "$portable"
  wine reg delete "$app_paths" /f >/dev/null 2>&1 || true
}
place() { mkdir -p "$(dirname "$2")"; cp "$1" "$2"; }
# JSON's form of a Windows path: every "\" doubled.
json_path() { echo "$1" | sed 's/\\/\\\\/g'; }

printf '| layout | exit | vantrel-updater browser --json |\n|---|---|---|\n' >"$WORK/table"
# layout, expected exit, then texts the output must hold
check() {
  local layout=$1 expected=$2 out code
  shift 2
  set +e
  out=$(VANTREL_HOME=$home wine "$updater" browser --json 2>"$WORK/err")
  code=$?
  set -e
  printf '| %s | %s | %s |\n' "$layout" "$code" "${out:-$(tr -d '\r' <"$WORK/err")}" >>"$WORK/table"
  [ "$code" = "$expected" ] || { cat "$WORK/table"; fail "$layout: exit $code, expected $expected"; }
  for text in "$@"; do
    grep -qF -- "$text" <<<"$out$(cat "$WORK/err")" || { cat "$WORK/table"; fail "$layout: lacks $text"; }
  done
}

reset
place "$chrome_exe" "$pf/Google/Chrome/Application/chrome.exe"
check "Chrome in Program Files" 0 '"kind":"chrome"' '"version":"119.0.6045.105"' \
  "\"path\":\"$(json_path 'C:\Program Files\Google\Chrome\Application\chrome.exe')\"" '"fallback":null'

reset
place "$chrome_exe" "$portable/chrome.exe"
wine reg add "$app_paths" /ve /d "$(winpath "$portable/chrome.exe")" /f >/dev/null
check "Chrome only in a per-user App Paths entry (Chinese folder)" 0 '"kind":"chrome"' '"version":"119.0.6045.105"' \
  "\"path\":\"$(json_path "$(winpath "$portable/chrome.exe")")\""

reset
place "$edge_exe" "$pf86/Microsoft/Edge/Application/msedge.exe"
check "Edge alone" 0 '"kind":"edge"' '"version":"131.0.2903.86"' \
  "\"path\":\"$(json_path 'C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe')\"" \
  '"host":"msedgedriver.microsoft.com"'

reset
place "$chrome_exe" "$local_app/Google/Chrome/Application/chrome.exe"
place "$edge_exe" "$pf86/Microsoft/Edge/Application/msedge.exe"
check "Chrome per user beside Edge" 0 '"kind":"chrome"' \
  "\"path\":\"$(json_path "C:\\users\\$USER\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe")\"" \
  '"fallback":{"kind":"edge"'

reset
check "none" 1 "没有找到 Chrome 或 Edge 浏览器" "请安装"
grep -qE '代理|梯子|网络|联网' "$WORK/err" && fail "the missing browser was blamed on the network"

# The drivers, from the stand-in services: the older Chrome gets its own major's driver, Edge its own.
"$HOST/tests/vantrel-driver-index" "$WORK/index" 119.0.6045.105 120.0.6099.109 131.0.6778.85 >"$WORK/index.port" &
index=$!
trap 'kill $index 2>/dev/null; wineserver -k 2>/dev/null; rm -rf "$WORK"' EXIT
wait_for_file "$WORK/index.port" || fail "the stand-in download services did not start"
port=$(head -n1 "$WORK/index.port")
drivers=$local_app/vantrel/drivers
# label, the driver version the browser must get, its file under the cache, the file's content
fetch() {
  local out
  out=$(wine "$WIN/tests/vantrel_driver_fetch.exe" "https://localhost:$port" "localhost:$port" \
        "$(winpath "$WORK/index/ca.pem")" 2>"$WORK/fetch.err") || { cat "$WORK/fetch.err" >&2; fail "no driver for $1"; }
  echo "$1: $out"
  printf '| %s: driver download | | %s |\n' "$1" "$out" >>"$WORK/table"
  grep -qF "\"driver_version\":\"$2\"" <<<"$out" || fail "$1 got $out"
  [ "$(cat "$drivers/$3")" = "$4" ] || fail "the driver for $1 is not where it belongs: $(find "$drivers")"
}
reset
place "$chrome_exe" "$pf/Google/Chrome/Application/chrome.exe"
place "$edge_exe" "$pf86/Microsoft/Edge/Application/msedge.exe"
fetch "Chrome 119" 119.0.6045.105 chrome-119/119.0.6045.105/chromedriver.exe "stand-in chromedriver 119.0.6045.105"
[ ! -e "$drivers/chrome-131" ] && [ ! -e "$drivers/chrome-120" ] || fail "a driver of another major was fetched"
check "Chrome 119 after the driver download" 0 \
  "\"cached_driver\":\"$(json_path "C:\\users\\$USER\\AppData\\Local\\vantrel\\drivers\\chrome-119\\119.0.6045.105\\chromedriver.exe")\""
reset
place "$edge_exe" "$pf86/Microsoft/Edge/Application/msedge.exe"
fetch "Edge 131" 131.0.6778.85 edge-131/131.0.6778.85/msedgedriver.exe "stand-in msedgedriver 131.0.6778.85"
cat "$WORK/table"
echo "browser layouts under Wine: ok"
