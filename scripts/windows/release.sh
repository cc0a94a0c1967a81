#!/usr/bin/env bash
# The Windows release from a finished build-win/: dist/vantrel-{version}-win64.zip (runs where it is
# unpacked) and dist/vantrel-{version}-setup.exe (the per-user NSIS installer). The folder holds the
# programs, exactly the DLLs they and the Qt plugins load (found by walking their import tables),
# the Qt plugins, Qt's Chinese translation, data/, models/, assets/ and 使用说明.txt.
#   scripts/windows/release.sh BUILD_DIR QT_PREFIX [DLL_FOLDER...]
# Needs: zip, nsis, qt6-translations-l10n, the MinGW binutils.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?用法: release.sh BUILD_DIR QT_PREFIX [DLL_FOLDER...]}" && pwd)
qt=${2:?用法: release.sh BUILD_DIR QT_PREFIX [DLL_FOLDER...]}
shift 2
OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
QM=${VANTREL_QT_TRANSLATIONS:-/usr/share/qt6/translations}/qtbase_zh_CN.qm
log() { echo "release: $*" >&2; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { log "$build 不是配置过的构建目录"; exit 1; }
for f in vantrel.exe vantrel-console.exe; do
  [ -f "$build/bin/$f" ] || { log "缺少 $build/bin/$f（先运行 scripts/build-windows）"; exit 1; }
done
[ -f "$QM" ] || { log "缺少 Qt 的中文翻译 $QM（apt-get install qt6-translations-l10n）"; exit 1; }
[ -d "$root/models" ] || { log "缺少 models/（先运行 scripts/bootstrap）"; exit 1; }

# Where an imported DLL may come from, in this order.
gxx=${CXX:-x86_64-w64-mingw32-g++-posix}
dll_dirs=("$build/bin" "$qt/bin" "$@" "$(dirname "$("$gxx" -print-file-name=libstdc++-6.dll)")"
          /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin)

stage_root=$build/release
stage=$stage_root/vantrel-$version
rm -rf "$stage_root"
mkdir -p "$stage"

# The programs: the desktop program, the console mode and the tools (not the tests).
for exe in "$build"/bin/vantrel*.exe; do cp "$exe" "$stage/"; done
# Qt loads these itself: the Windows platform, the native style, the icon and JPEG readers.
for plugin in platforms/qwindows styles/qwindowsvistastyle imageformats/qico imageformats/qjpeg; do
  src=$qt/plugins/$plugin.dll
  [ -f "$src" ] || { log "缺少 Qt 插件 $src"; exit 1; }
  mkdir -p "$stage/$(dirname "$plugin")"
  cp "$src" "$stage/$plugin.dll"
done
mkdir -p "$stage/translations"
cp "$QM" "$stage/translations/"
cp -r "$root/data" "$root/models" "$root/assets" "$stage/"
# Notepad on every Windows version reads UTF-8 with a byte-order mark and CRLF line ends.
{ printf '\xEF\xBB\xBF'; sed 's/$/\r/' "$root/scripts/windows/使用说明.txt"; } > "$stage/使用说明.txt"

# The DLLs: what the programs and plugins import, then what those import, until nothing is new.
# Windows' own DLLs stay out (check-imports says which those are).
declare -A have=()
while IFS= read -r -d '' f; do have[$(basename "$f" | tr '[:upper:]' '[:lower:]')]=1; done \
  < <(find "$stage" -iname '*.dll' -print0)
system_dll() { [ -e "${WINE_DLLS:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}/$1" ] && [ "$1" != zlib1.dll ] \
  || [[ $1 == api-ms-win-* || $1 == ext-ms-win-* ]]; }
changed=1
while [ $changed -eq 1 ]; do
  changed=0
  while IFS= read -r -d '' f; do
    for dll in $("$OBJDUMP" -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]'); do
      [ -n "${have[$dll]:-}" ] && continue
      found=
      for d in "${dll_dirs[@]}"; do
        found=$(find "$d" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
        [ -n "$found" ] && break
      done
      if [ -n "$found" ]; then
        cp "$found" "$stage/"
        have[$dll]=1
        changed=1
      elif ! system_dll "$dll"; then
        log "$(basename "$f") 需要 $dll，但哪里都找不到"
        exit 1
      fi
    done
  done < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
done

# The uninstaller removes exactly the installed program files (data/ is the player's).
(cd "$stage" && find . -path ./data -prune -o -type f -print | sed 's|^\./||' | sort) |
  sed 's|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|' > "$stage_root/files.nsh"
(cd "$stage" && find . -mindepth 1 -path ./data -prune -o -type d -print | sed 's|^\./||' | sort -r) |
  sed 's|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|' >> "$stage_root/files.nsh"

mkdir -p "$root/dist"
zip_file=$root/dist/vantrel-$version-win64.zip
setup_file=$root/dist/vantrel-$version-setup.exe
rm -f "$zip_file" "$setup_file"
(cd "$stage_root" && zip -qr -9 -X "$zip_file" "vantrel-$version")

# What goes out is checked as a player gets it: the zip unpacked afresh.
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
unzip -q "$zip_file" -d "$check"
"$root/scripts/windows/check-imports" "$check/vantrel-$version"

makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$stage_root/files.nsh" \
  -DOUTFILE="$setup_file" "$root/scripts/windows/installer.nsi" >&2
echo "$zip_file $(du -k "$zip_file" | cut -f1) KB"
echo "$setup_file $(du -k "$setup_file" | cut -f1) KB"
