#!/usr/bin/env bash
# The Windows release from a finished build-win/: dist/vantrel-{version}-win64.zip (runs where it is
# unpacked) and dist/vantrel-{version}-setup.exe (the per-user NSIS installer). The folder holds the
# programs, exactly the DLLs they and the Qt plugins load (found by walking their import tables),
# the Qt plugins, Qt's Chinese translation, data/, models/, assets/, 使用说明.txt and licenses/ (every
# third-party component's licence and notice and the files that built Qt, scripts/windows/licenses.sh;
# every shipped file needs its line in scripts/windows/licenses.map).
#   scripts/windows/release.sh BUILD_DIR QT_PREFIX [DLL_FOLDER...]
# Needs: zip, nsis, the MinGW binutils.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?用法: release.sh BUILD_DIR QT_PREFIX [DLL_FOLDER...]}" && pwd)
qt=${2:?用法: release.sh BUILD_DIR QT_PREFIX [DLL_FOLDER...]}
shift 2
OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
log() { echo "release: $*" >&2; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { log "$build 不是配置过的构建目录"; exit 1; }
# vantrel-data.exe also does the installer's data step.
for f in vantrel.exe vantrel-console.exe vantrel-data.exe; do
  [ -f "$build/bin/$f" ] || { log "缺少 $build/bin/$f（先运行 scripts/build-windows）"; exit 1; }
done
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
# Without their debug information (the build keeps it; a player has no use for it).
for exe in "$build"/bin/vantrel*.exe; do
  "${STRIP:-x86_64-w64-mingw32-strip}" --strip-debug -o "$stage/$(basename "$exe")" "$exe"
done
# The champion update rebuilds the pinyin index from this table (Windows has no libime).
[ -f "$build/bin/pinyin.table" ] || { log "缺少 $build/bin/pinyin.table"; exit 1; }
cp "$build/bin/pinyin.table" "$stage/"
# Qt's plugins and its Chinese translation, as the build placed them beside the programs
# (cmake/windows-runtime.cmake names them).
for folder in platforms styles imageformats translations; do
  [ -d "$build/bin/$folder" ] || { log "缺少 $build/bin/$folder（Qt 的插件与翻译，由构建放入）"; exit 1; }
  cp -r "$build/bin/$folder" "$stage/"
done
[ -f "$stage/platforms/qwindows.dll" ] || { log "缺少 Qt 的 Windows 平台插件 platforms/qwindows.dll"; exit 1; }
[ -f "$stage/translations/qtbase_zh_CN.qm" ] || { log "缺少 Qt 的中文翻译 translations/qtbase_zh_CN.qm"; exit 1; }
# data/ as shipped: in a checkout only the files under version control, not what a local run of
# the program wrote there (settings, downloaded statistics).
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z data assets | xargs -0 cp --parents -t "$stage")
else
  cp -r "$root/data" "$root/assets" "$stage/"
fi
# What the release ships in data/, with the hash of each file's content (sha256sum's format): the
# installer and the copy into the user's folder replace a file only while it is still what an
# earlier release shipped, so what the player changed stays (dates decide nothing).
(cd "$stage/data" && find . -maxdepth 1 -type f ! -name shipped.sha256 -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 sha256sum --) > "$stage/data/shipped.sha256"
cp -r "$root/models" "$stage/"
# Notepad on every Windows version reads UTF-8 with a byte-order mark and CRLF line ends.
{ printf '\xEF\xBB\xBF'; sed 's/$/\r/' "$root/scripts/windows/使用说明.txt"; } > "$stage/使用说明.txt"
"$root/scripts/windows/licenses.sh" "$stage/licenses" >/dev/null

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

mkdir -p "$root/dist"
zip_file=$root/dist/vantrel-$version-win64.zip
setup_file=$root/dist/vantrel-$version-setup.exe
rm -f "$zip_file" "$setup_file"
(cd "$stage_root" && zip -qr -9 -X "$zip_file" "vantrel-$version")

# What goes out is checked as a player gets it: the zip unpacked afresh.
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
unzip -q "$zip_file" -d "$check"
# Every file with its licence entry, Qt's build files among them (licenses.map); a zip that fails
# a check does not stay in dist/.
if ! "$root/scripts/windows/check-imports" "$check/vantrel-$version" \
   || ! "$root/scripts/windows/check-licenses" "$check/vantrel-$version"; then
  rm -f "$zip_file"
  log "$zip_file 没有通过检查，已删除"
  exit 1
fi

"$root/scripts/windows/make-installer" "$stage" "$version" "$setup_file"
echo "$zip_file $(du -k "$zip_file" | cut -f1) KB"
echo "$setup_file $(du -k "$setup_file" | cut -f1) KB"
