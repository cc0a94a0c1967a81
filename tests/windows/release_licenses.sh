#!/usr/bin/env bash
# The release's licence check (scripts/windows/check-licenses) on the zip in dist/ as a player
# unpacks it: it passes there, and the licence files name what this machine's packages say (the
# pinyin table's sources and their versions, Qt's translation with the Qt exception, the package
# onnxruntime.dll comes from); it fails, naming the fault, on a copy with a file no licence entry
# covers, without Qt's build files, with a stale copy of one, or without a licence file an entry
# needs. Arguments as for every script here (common.sh); needs no Wine.
source "$(dirname "$0")/common.sh" "$@"
zip_file=$(ls "$SRC"/dist/vantrel-*-win64.zip 2>/dev/null | sort -V | tail -n1 || true)
if [ -z "$zip_file" ]; then
  # Exit status 77: ctest's SKIP_RETURN_CODE for this test.
  echo "SKIPPED: no release zip in $SRC/dist (scripts/windows/release.sh makes it)"
  exit 77
fi
check=$SRC/scripts/windows/check-licenses
unzip -q "$zip_file" -d "$WORK/zip"
release=$(ls -d "$WORK"/zip/vantrel-*)

"$check" "$release" >"$WORK/out" 2>&1 || { cat "$WORK/out" >&2; fail "the check refuses the release $zip_file"; }
echo "release: $(cat "$WORK/out")"

# The texts the licence files must carry, taken from dpkg and the packages' own files now.
has() {  # licence-file text
  grep -qF -- "$2" "$release/licenses/$1" || fail "licenses/$1 lacks \"$2\""
}
ver() { dpkg-query -W -f='${Version}' "$1"; }
src() { dpkg-query -W -f='${source:Package} ${source:Version}' "$1"; }
read -r ime_src ime_src_version <<<"$(src libime-data)"
icu_pkg=$(dpkg-query -S "$(readlink -f /usr/lib/*/libicui18n.so)" | sed 's/: .*//; s/:.*//')
read -r icu_src icu_src_version <<<"$(src "$icu_pkg")"
read -r tr_src tr_src_version <<<"$(src qt6-translations-l10n)"
has pinyin-table.txt "libime-data $(ver libime-data)"
has pinyin-table.txt "源码包 $ime_src $ime_src_version"
has pinyin-table.txt "https://snapshot.debian.org/package/$ime_src/$ime_src_version/"
has pinyin-table.txt "$icu_pkg $(ver "$icu_pkg")"
has pinyin-table.txt "源码包 $icu_src $icu_src_version"
has pinyin-table.txt "$(sed -n 2p /usr/share/common-licenses/LGPL-2.1)"
has pinyin-table.txt "$(head -n 1 /usr/share/icu/*/LICENSE)"
has Qt-translations.txt "qt6-translations-l10n $(ver qt6-translations-l10n)"
has Qt-translations.txt "https://snapshot.debian.org/package/$tr_src/$tr_src_version/"
has Qt-translations.txt "The Qt Company GPL Exception 1.0"
has Qt-translations.txt "with Plugins licensed under the terms of your choice"
has Qt-translations.txt "$(sed -n 2p /usr/share/common-licenses/GPL-3)"
has Qt.txt "Qt-build/scripts/windows/qtbase.sh"
has onnxruntime.txt "$(sed -n 's/^RUNTIME_PKG=//p' "$SRC/scripts/windows/onnxruntime.sh")"
grep -q '^pinyin\.table  *pinyin-table\.txt' "$release/licenses/README.txt" \
  || fail "licenses/README.txt does not say which licence covers pinyin.table"

# Faults, each in a copy of the release: what is done to it, and what the check must say.
cases=(
  "a DLL without entry|touch \"\$r/libextra-1.dll\"|libextra-1.dll 没有许可证条目"
  "a data file without entry|echo '{}' >\"\$r/data/new_stats.json\"|data/new_stats.json 没有许可证条目"
  "a Qt plugin without entry|cp \"\$r/imageformats/qico.dll\" \"\$r/imageformats/qgif.dll\"|imageformats/qgif.dll 没有许可证条目"
  "no Qt build script|rm \"\$r/licenses/Qt-build/scripts/windows/qtbase.sh\"|缺少 licenses/Qt-build/scripts/windows/qtbase.sh"
  "no Qt build files at all|rm -r \"\$r/licenses/Qt-build\"|缺少 licenses/Qt-build/cmake/mingw-w64-x86_64.cmake"
  "a stale Qt build script|sed -i 's/-DFEATURE_sql=OFF//' \"\$r/licenses/Qt-build/scripts/windows/qtbase.sh\"|licenses/Qt-build/scripts/windows/qtbase.sh 与仓库里的 scripts/windows/qtbase.sh 不同"
  "no pinyin table licence|rm \"\$r/licenses/pinyin-table.txt\"|缺少 licenses/pinyin-table.txt（data/pinyin_map.json、pinyin.table 需要它）"
  "an empty translation licence|: >\"\$r/licenses/Qt-translations.txt\"|缺少 licenses/Qt-translations.txt（translations/qtbase_zh_CN.qm 需要它）"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name change expect <<<"$c"
  r=$WORK/case
  rm -rf "$r"
  cp -a "$release" "$r"
  eval "$change"
  status=0
  "$check" "$r" >"$WORK/out" 2>&1 || status=$?
  if [ "$status" -eq 1 ] && grep -qF -- "$expect" "$WORK/out"; then
    printf '%-32s refused: %s\n' "$name" "$expect"
  else
    printf '%-32s NOT REFUSED as expected (exit %s):\n%s\n' "$name" "$status" "$(cat "$WORK/out")" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || fail "the licence check let a fault through"
echo "PASSED"
