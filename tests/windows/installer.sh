#!/usr/bin/env bash
# The per-user installer as a player meets it, in a fresh Wine prefix of its own (no administrator):
# /S installs into %LOCALAPPDATA%\Programs\Vantrel with the Start-menu entries, the desktop shortcut,
# the uninstall entry and the third-party licences (also in the zip); the installed vantrel.exe shows
# its main window, and a second start of it ends at once, leaving the first; while it, the console
# mode or the updater runs, neither the installer nor the uninstaller changes anything (exit code
# 3); reinstalling or upgrading keeps
# a data file the player changed, whatever its date, with the release's beside it as .new, replaces
# one still as shipped and leaves one no longer shipped (a data step cut short leaves no cut file);
# after an install of an older build that shipped more files and then this one, the silent
# uninstall removes the program, its logs and caches and keeps data/; /S /REMOVEDATA removes data/
# too. Arguments as for every script here (common.sh); run by wine-session.
source "$(dirname "$0")/common.sh" "$@"
setup=$(ls "$SRC"/dist/vantrel-*-setup.exe 2>/dev/null | sort -V | tail -n1 || true)
if [ -z "$setup" ]; then
  # Exit status 77: ctest's SKIP_RETURN_CODE for this test.
  echo "SKIPPED: no installer in $SRC/dist (it needs Qt for Windows in the cache, then scripts/windows/release.sh)"
  exit 77
fi
version=$(basename "$setup" | sed 's/^vantrel-//; s/-setup\.exe$//')
licences=(README Qt Qt-translations pinyin-table onnxruntime OpenCV curl libpng libjpeg-turbo zlib MinGW-w64-runtime
          OCR-models nlohmann-json fmt CLI11)
zip_file=$SRC/dist/vantrel-$version-win64.zip
[ -f "$zip_file" ] || fail "no $zip_file beside the installer"
unzip -Z1 "$zip_file" >"$WORK/zip.list"
for f in "${licences[@]}"; do
  grep -qx "vantrel-$version/licenses/$f.txt" "$WORK/zip.list" || fail "the zip lacks licenses/$f.txt"
done
echo "licences in the zip: $(grep -c "^vantrel-$version/licenses/" "$WORK/zip.list") files"

# A prefix whose profile folders are its own: Wine links Desktop and Documents to $HOME otherwise.
export HOME=$WORK/home WINEPREFIX=$WORK/prefix
# The session ends the processes of its own prefix only: this one's go here, also on a failure.
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$HOME"
wineboot -i >/dev/null 2>&1
wineserver -w
# Wine names the profile after $USER (the session may have set a Chinese one).
profile=$WINEPREFIX/drive_c/users/${USER:-$(id -un)}
app=$profile/AppData/Local/Programs/Vantrel
desktop=$(readlink -f "$profile/Desktop")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel'
wait_gone() { for _ in $(seq 600); do [ -e "$1" ] || return 0; sleep 0.1; done; return 1; }

wine "$setup" /S || fail "the silent install exited with $?"
for f in vantrel.exe vantrel-console.exe uninstall.exe platforms/qwindows.dll translations/qtbase_zh_CN.qm \
         使用说明.txt data/champions.json models assets/icon.ico; do
  [ -e "$app/$f" ] || fail "installed folder lacks $f"
done
menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vantrel"
for f in Vantrel.lnk "Vantrel 控制台模式.lnk" "卸载 Vantrel.lnk"; do
  [ -f "$menu/$f" ] || fail "Start menu lacks $f"
done
[ -f "$desktop/Vantrel.lnk" ] || fail "no desktop shortcut"
for f in "${licences[@]}"; do
  [ -s "$app/licenses/$f.txt" ] || fail "installed folder lacks licenses/$f.txt"
done
grep -q "qt6-base" "$app/licenses/Qt.txt" && grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$app/licenses/Qt.txt" \
  || fail "licenses/Qt.txt names neither its source package nor the LGPL"
# The files that built Qt's DLLs, installed as they are in the repository.
while read -r kind path; do
  [ "$kind" = build ] || continue
  cmp -s "$app/licenses/Qt-build/$path" "$SRC/$path" || fail "installed folder lacks licenses/Qt-build/$path as built"
done <"$SRC/scripts/windows/licenses.map"
echo "--- installed licenses/"
(cd "$app/licenses" && ls -l)
wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$version" || fail "uninstall entry without version $version"

# The installed program starts as the shortcut starts it and shows its main window in the dark
# design (screenshot kept in the build folder). Only the installed folder serves its DLLs.
mkdir -p "$WIN/screenshots"
(cd "$app" && env -u WINEPATH wine "$app/vantrel.exe" >"$WORK/vantrel.log" 2>&1) &
wine "$WIN/tests/vantrel_window_probe.exe" "$(winpath "$WIN/screenshots/wine_installed_main_window.png")" 240 \
  || { cat "$WORK/vantrel.log" >&2; fail "the installed vantrel.exe showed no main window as designed"; }

# Started again from its shortcut while it runs: the second copy hands over and ends with 0.
start=$SECONDS
(cd "$app" && env -u WINEPATH wine "$app/vantrel.exe" >"$WORK/second.log" 2>&1) || fail "the second start exited with $?"
echo "second start: exit 0 after $((SECONDS - start)) s: $(tr -d '\r' <"$WORK/second.log")"
grep -q "已在运行" "$WORK/second.log" || fail "the second start did not say the program runs already"
for _ in $(seq 100); do grep -q "再次启动了 Vantrel" "$WORK/vantrel.log" && break; sleep 0.1; done
grep -q "再次启动了 Vantrel" "$WORK/vantrel.log" || fail "the running copy was not asked to show its window"
wine "$WIN/tests/vantrel_window_probe.exe" "$(winpath "$WIN/screenshots/wine_installed_after_second_start.png")" 30 \
  >/dev/null || fail "after the second start the first copy's window is gone"

# An upgrade or an uninstall over the running program changes nothing and says so (exit code 3).
# The program files and the uninstall entry (the running program itself writes its logs and data).
snapshot() {
  (cd "$app" && find . \( -path ./logs -o -path ./data -o -path ./_augdata \) -prune \
     -o -type f -printf '%P %s %T@\n' -o -type d -printf '%P/\n' | sort)
  wine reg query "$key" 2>/dev/null | tr -d '\r'
}
snapshot >"$WORK/before"
status=0
wine "$setup" /S || status=$?
echo "silent install over the running program: exit $status"
[ "$status" = 3 ] || fail "the silent install over the running program exited with $status, not 3"
status=0
# In place (_?=), so that its exit code is its own, not that of the copy it would start.
wine "$app/uninstall.exe" /S "_?=$(winepath -w "$app")" || status=$?
echo "silent uninstall of the running program: exit $status"
[ "$status" = 3 ] || fail "the silent uninstall of the running program exited with $status, not 3"
sleep 1
snapshot | diff "$WORK/before" - || fail "the refused install or uninstall changed the installed folder"
wineserver -k 2>/dev/null || true
wineserver -w

# Shipped data as configuration files. The install recorded what it shipped, and data/ is that.
stage=$WIN/release/vantrel-$version
[ -d "$stage/data" ] || fail "no release stage $stage beside the installer"
grep -q '  aram_runes\.json$' "$app/data/shipped.sha256" 2>/dev/null || fail "the install recorded no data/shipped.sha256 with aram_runes.json"
(cd "$app/data" && sha256sum -c --quiet shipped.sha256) || fail "data/ is not what data/shipped.sha256 records"
report() { iconv -f UTF-16LE -t UTF-8 "$app/logs/install.log" | sed '1s/^\xEF\xBB\xBF//; s/\r$//'; }
echo '{"auto_accept": false}' >"$app/data/settings.json"
edited='{"玩家": "自己改过的符文"}'
printf '%s' "$edited" >"$app/data/aram_runes.json"
touch -d 2001-01-01 "$app/data/aram_runes.json"  # older than anything shipped: dates decide nothing
# kept LABEL RELEASE_DATA: the edit stayed, the release's version is beside it, the report said so.
kept() {
  [ "$(cat "$app/data/aram_runes.json")" = "$edited" ] || fail "$1: the player's edited aram_runes.json was replaced"
  cmp -s "$app/data/aram_runes.json.new" "$2/aram_runes.json" || fail "$1: aram_runes.json.new is not the release's"
  [ "$(report | grep -c 'aram_runes.json 改动过')" = 1 ] || { report; fail "$1: not one line for the kept aram_runes.json"; }
  [ "$(cat "$app/data/settings.json")" = '{"auto_accept": false}' ] || fail "$1: the install touched the player's settings"
}
wine "$setup" /S || fail "the install over the same build exited with $?"
kept "the same build again" "$stage/data"
echo "the same build again: $(report)"

# A newer build: it changes aram_runes.json and champion_titles.json and no longer ships
# pinyin_map.json. Built from this release's files as release.sh builds it (zlib: quicker here).
newer_version=${version%.*}.$((${version##*.} + 1))
newer=$WORK/newer/vantrel-$newer_version
mkdir -p "$WORK/newer"
cp -a "$stage" "$newer"
printf '{"新版": "新版本的符文"}' >"$newer/data/aram_runes.json"
printf '{"新版": "新版本的称号"}' >"$newer/data/champion_titles.json"
rm "$newer/data/pinyin_map.json"
(cd "$newer/data" && find . -maxdepth 1 -type f ! -name shipped.sha256 -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 sha256sum --) >"$newer/data/shipped.sha256"
cp "$app/data/pinyin_map.json" "$WORK/pinyin_before"
"$SRC/scripts/windows/make-installer" "$newer" "$newer_version" "$WORK/newer/setup.exe" -X"SetCompressor /FINAL zlib" \
  2>/dev/null || fail "make-installer could not build the newer installer"
wine "$WORK/newer/setup.exe" /S || fail "the upgrade exited with $?"
kept "the upgrade" "$newer/data"
cmp -s "$app/data/champion_titles.json" "$newer/data/champion_titles.json" || fail "the upgrade kept an untouched, older champion_titles.json"
report | grep -q '已更新自带数据 champion_titles.json' || { report; fail "the report does not name the replaced champion_titles.json"; }
cmp -s "$app/data/pinyin_map.json" "$WORK/pinyin_before" || fail "the upgrade touched pinyin_map.json, which it no longer ships"
wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$newer_version" || fail "the upgrade left the old version's entry"
echo "upgrade to $newer_version: $(report | tr '\n' ' ')"

# The data step cut short (a file size limit kills it mid-copy, as a full disk or a power cut
# would): the file it was replacing stays whole; the next run clears the leftover and completes.
big=$WORK/big
mkdir -p "$big"
cp "$newer/data"/*.json "$big/"
head -c 4000000 /dev/zero | tr '\0' ' ' >"$big/champion_titles.json"
(cd "$big" && sha256sum -- *.json) >"$big/shipped.sha256"
# A server that outlives the limited run, started without the limit (it writes the registry).
wineserver -w
wineserver -p
status=0
(ulimit -f 1024; exec wine "$app/vantrel-data.exe" install-shipped "$(winpath "$big")" "$(winepath -w "$app/data")") \
  >"$WORK/cut.log" 2>&1 || status=$?
[ "$status" != 0 ] || fail "the data step under a 1 MB file size limit reported success"
cmp -s "$app/data/champion_titles.json" "$newer/data/champion_titles.json" || fail "the cut copy changed champion_titles.json"
echo "data step cut short: exit $status, left: $(cd "$app/data" && ls -a | grep '\.tmp$' | tr '\n' ' ')"
wine "$app/vantrel-data.exe" install-shipped "$(winpath "$big")" "$(winepath -w "$app/data")" >"$WORK/rerun.log" 2>&1 \
  || { cat "$WORK/rerun.log"; fail "the data step after the cut one exited with $?"; }
cmp -s "$app/data/champion_titles.json" "$big/champion_titles.json" || fail "the rerun did not complete champion_titles.json"
[ -z "$(cd "$app/data" && ls -a | grep '\.tmp$')" ] || fail "the rerun left temporary files: $(ls -a "$app/data")"
wineserver -k 2>/dev/null || true
wineserver -w

# The console mode and the updater, each alone, are running Vantrel programs too (the console mode
# in a window of its own or a terminal's, the updater at its menu waiting for a choice).
# The updater's menu comes after the champion list from Data Dragon: a stand-in on 127.0.0.1 gives
# the shipped champions, as the official one lists them.
mkdir -p "$WORK/ddragon/api" "$WORK/ddragon/cdn/15.24.1/data/zh_CN"
echo '["15.24.1"]' >"$WORK/ddragon/api/versions.json"
{
  echo '{"type": "champion", "data": {'
  sed -n 's/^ *"\([^"]*\)": "\([^"]*\)",\{0,1\}$/"\2": {"id": "\2", "name": "\1", "title": ""},/p' "$SRC/data/champions.json" \
    | sed '$ s/,$//'
  echo '}}'
} >"$WORK/ddragon/cdn/15.24.1/data/zh_CN/champion.json"
"$HOST/tests/vantrel_static_server" "$WORK/ddragon" >"$WORK/ddragon.port" &
ddragon_pid=$!
wait_for_file "$WORK/ddragon.port" || fail "the stand-in Data Dragon did not start"
export VANTREL_DDRAGON_URL=http://127.0.0.1:$(head -n1 "$WORK/ddragon.port")
mkfifo "$WORK/stdin"
exec 9<>"$WORK/stdin"
for program in vantrel-console vantrel-updater; do
  ready="Working Directory"
  [ "$program" = vantrel-updater ] && ready="请输入选项"
  (cd "$app" && env -u WINEPATH wine "$app/$program.exe" <"$WORK/stdin" >"$WORK/$program.log" 2>&1) &
  for _ in $(seq 300); do grep -q "$ready" "$WORK/$program.log" && break; sleep 0.1; done
  grep -q "$ready" "$WORK/$program.log" || { cat "$WORK/$program.log" >&2; fail "$program did not start"; }
  snapshot >"$WORK/before"
  status=0
  wine "$setup" /S || status=$?
  echo "silent install while $program runs: exit $status"
  [ "$status" = 3 ] || { cat "$WORK/$program.log" >&2; fail "the silent install while $program runs exited with $status, not 3"; }
  status=0
  wine "$app/uninstall.exe" /S "_?=$(winepath -w "$app")" || status=$?
  echo "silent uninstall while $program runs: exit $status"
  [ "$status" = 3 ] || fail "the silent uninstall while $program runs exited with $status, not 3"
  snapshot | diff "$WORK/before" - || fail "the refused install or uninstall changed the installed folder"
  wineserver -k 2>/dev/null || true
  wineserver -w
  wait "$!" 2>/dev/null || true
done
exec 9>&-
kill "$ddragon_pid"
unset VANTREL_DDRAGON_URL

# An older build that shipped files this one no longer does (a plug-in in a folder of its own, a
# note at the top): installed, then this one over it; the uninstall below must take them too.
old_stage=$WORK/old/vantrel-0.0.9
mkdir -p "$WORK/old"
cp -r "$WIN/release/vantrel-$version" "$old_stage"
mkdir -p "$old_stage/imageformats/旧插件"
echo old >"$old_stage/imageformats/旧插件/qold.dll"
echo old >"$old_stage/旧版说明.txt"
"$SRC/scripts/windows/make-installer" "$old_stage" 0.0.9 "$WORK/old/setup.exe" -X"SetCompressor /FINAL zlib" 2>/dev/null \
  || fail "make-installer could not make the older build's installer"
wine "$WORK/old/setup.exe" /S || fail "the older build's install exited with $?"
[ -f "$app/imageformats/旧插件/qold.dll" ] && [ -f "$app/旧版说明.txt" ] || fail "the older build did not install its own files"
wine "$setup" /S || fail "the install over the older build exited with $?"

# The uninstall takes what the program made for itself and keeps the player's data.
mkdir -p "$app/logs" "$app/_augdata/cdragon" "$profile/AppData/Local/vantrel/drivers/chrome-131/131.0.6778.85" \
  "$profile/AppData/Local/vantrel/chromedriver/131"
echo x >"$app/logs/detail.log"
echo x >"$app/_augdata/cdragon/augments.json"
echo x >"$profile/AppData/Local/vantrel/drivers/chrome-131/131.0.6778.85/chromedriver.exe"
echo x >"$profile/AppData/Local/vantrel/chromedriver/131/chromedriver.exe"
wine "$app/uninstall.exe" /S || fail "the silent uninstall exited with $?"
# The uninstaller runs from a copy of itself and returns at once.
wait_gone "$app/vantrel.exe" || fail "the uninstall left vantrel.exe"
wait_gone "$app/uninstall.exe" || fail "the uninstall left itself"
[ -f "$app/data/settings.json" ] || fail "the uninstall removed the player's settings"
left=$(cd "$app" && find . -path ./data -prune -o -type f -print)
[ -z "$left" ] || fail "the uninstall left program files: $left"
echo "uninstall after the older build's install and the upgrade: no program file left (imageformats/旧插件/qold.dll, 旧版说明.txt gone too)"
for d in "$app/logs" "$app/_augdata" "$profile/AppData/Local/vantrel"; do
  [ ! -e "$d" ] || fail "the uninstall left $d"
done
[ ! -e "$menu" ] && [ ! -e "$desktop/Vantrel.lnk" ] || fail "the uninstall left shortcuts"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall left its entry"

# Asked to, it removes the data too.
wine "$setup" /S || fail "the third install exited with $?"
wine "$app/uninstall.exe" /S /REMOVEDATA || fail "the uninstall with /REMOVEDATA exited with $?"
wait_gone "$app" || fail "/REMOVEDATA left $(ls "$app")"
wineserver -k 2>/dev/null || true
echo "installer $version under Wine: ok"
