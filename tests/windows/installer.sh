#!/usr/bin/env bash
# The per-user installer as a player meets it, in a fresh Wine prefix of its own (no administrator):
# /S installs into %LOCALAPPDATA%\Programs\Vantrel with the Start-menu entries, the desktop shortcut
# and the uninstall entry; the installed vantrel.exe shows its main window; a second install keeps
# what the player's data/ holds; the silent uninstall removes the program and keeps data/;
# /S /REMOVEDATA removes data/ too. Arguments as for every script here (common.sh); run by
# wine-session.
source "$(dirname "$0")/common.sh" "$@"
setup=$(ls "$SRC"/dist/vantrel-*-setup.exe 2>/dev/null | sort -V | tail -n1 || true)
if [ -z "$setup" ]; then
  # Exit status 77: ctest's SKIP_RETURN_CODE for this test.
  echo "SKIPPED: no installer in $SRC/dist (it needs Qt for Windows in the cache, then scripts/windows/release.sh)"
  exit 77
fi
version=$(basename "$setup" | sed 's/^vantrel-//; s/-setup\.exe$//')

# A prefix whose profile folders are its own: Wine links Desktop and Documents to $HOME otherwise.
export HOME=$WORK/home WINEPREFIX=$WORK/prefix
mkdir -p "$HOME"
wineboot -i >/dev/null 2>&1
wineserver -w
profile=$WINEPREFIX/drive_c/users/$(id -un)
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
wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$version" || fail "uninstall entry without version $version"

# The installed program starts as the shortcut starts it and shows its main window in the dark
# design (screenshot kept in the build folder). Only the installed folder serves its DLLs.
mkdir -p "$WIN/screenshots"
(cd "$app" && env -u WINEPATH wine "$app/vantrel.exe" >"$WORK/vantrel.log" 2>&1) &
wine "$WIN/tests/vantrel_window_probe.exe" "$(winpath "$WIN/screenshots/wine_installed_main_window.png")" 240 \
  || { cat "$WORK/vantrel.log" >&2; fail "the installed vantrel.exe showed no main window as designed"; }
wineserver -k 2>/dev/null || true
wineserver -w

# The player's data survives a reinstall and the uninstall.
echo '{"auto_accept": false}' >"$app/data/settings.json"
cp "$app/data/champions.json" "$WORK/champions.json"
echo '{}' >"$app/data/champions.json"
wine "$setup" /S || fail "the second install exited with $?"
[ "$(cat "$app/data/champions.json")" = '{}' ] || fail "a reinstall replaced the player's data/champions.json"
wine "$app/uninstall.exe" /S || fail "the silent uninstall exited with $?"
# The uninstaller runs from a copy of itself and returns at once.
wait_gone "$app/vantrel.exe" || fail "the uninstall left vantrel.exe"
wait_gone "$app/uninstall.exe" || fail "the uninstall left itself"
[ -f "$app/data/settings.json" ] || fail "the uninstall removed the player's settings"
[ -z "$(cd "$app" && find . -path ./data -prune -o -type f -print)" ] || fail "the uninstall left program files"
[ ! -e "$menu" ] && [ ! -e "$desktop/Vantrel.lnk" ] || fail "the uninstall left shortcuts"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall left its entry"

# Asked to, it removes the data too.
wine "$setup" /S || fail "the third install exited with $?"
wine "$app/uninstall.exe" /S /REMOVEDATA || fail "the uninstall with /REMOVEDATA exited with $?"
wait_gone "$app" || fail "/REMOVEDATA left $(ls "$app")"
wineserver -k 2>/dev/null || true
echo "installer $version under Wine: ok"
