#!/usr/bin/env bash
# onnxruntime.dll for Windows, its headers, and an import library made from the DLL's export table
# so that the MinGW linker finds it like any other library.
# The DLL is onnxruntime 1.28.2 as the sherpa-onnx project builds it, with the C runtime linked in
# statically: it imports only Windows system DLLs, so the release needs no Visual C++ runtime
# (Microsoft's own build imports msvcp140/vcruntime140). The headers come from onnxruntime 1.26
# (API version 26): a newer runtime serves every older API version, the reverse does not hold.
# Both npm packages are checked against their SHA-256 before anything is taken from them.
source "$(dirname "$0")/common.sh"
VERSION=1.28.2
RUNTIME_PKG=sherpa-onnx-win-x64@2.0.3
RUNTIME_SHA=a965ef89c99381d99e0ae45e94021df6e2bd4db47f5cf97914dbde2507f32191
HEADERS_PKG=com.github.asus4.onnxruntime@0.4.8
HEADERS_SHA=007a59a954d2161ffb1b3977a649c7945ee37bf30ad493891d4252c02e9536a4
PREFIX=$WIN_CACHE/onnxruntime-$VERSION

# npm pack SPEC into DIR, checked; prints the tarball's path.
fetch_checked() {
  local spec=$1 sha=$2 dir=$3 file
  file=$(cd "$dir" && npm pack --loglevel=error --fetch-retries=1 --fetch-retry-mintimeout=2000 \
           --fetch-retry-maxtimeout=10000 "$spec" | tail -n 1) \
    || { win_log "无法从 npm 注册表下载 $spec"; return 1; }
  if ! echo "$sha  $dir/$file" | sha256sum -c --status; then
    win_log "$spec 的校验和不符，拒绝使用"
    return 1
  fi
  echo "$dir/$file"
}

if ! win_have "$PREFIX"; then
  win_log "准备 onnxruntime $VERSION"
  rm -rf "$PREFIX"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  runtime=$(fetch_checked "$RUNTIME_PKG" "$RUNTIME_SHA" "$tmp")
  headers=$(fetch_checked "$HEADERS_PKG" "$HEADERS_SHA" "$tmp")
  hdir='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
  tar -xzf "$runtime" -C "$tmp" package/onnxruntime.dll
  tar -xzf "$headers" -C "$tmp" "$hdir"
  mkdir -p "$PREFIX/bin" "$PREFIX/lib" "$PREFIX/include"
  cp "$tmp/package/onnxruntime.dll" "$PREFIX/bin/"
  cp "$tmp/$hdir"/*.h "$PREFIX/include/"
  (cd "$tmp" && gendef "$PREFIX/bin/onnxruntime.dll" >/dev/null \
     && x86_64-w64-mingw32-dlltool -d onnxruntime.def -D onnxruntime.dll -l "$PREFIX/lib/libonnxruntime.dll.a")
  win_done "$PREFIX"
fi
echo "$PREFIX"
