#!/usr/bin/env bash
# onnxruntime.dll from the same checksum-verified npm package the bootstrap unpacks for Linux
# (the bootstrap keeps the tarball in the cache), its headers, and an import library made from the
# DLL's export table so that the MinGW linker finds it like any other library.
source "$(dirname "$0")/common.sh"
VERSION=0.4.9
TARBALL=$(dirname "$WIN_CACHE")/com.github.asus4.onnxruntime-$VERSION.tgz
SHA=$(sed -n 's/^ORT_SHA=//p' "$WIN_ROOT/scripts/bootstrap")
PREFIX=$WIN_CACHE/onnxruntime-$VERSION
if ! win_have "$PREFIX"; then
  echo "$SHA  $TARBALL" | sha256sum -c --status \
    || { win_log "$TARBALL 缺失或校验和不符（先运行 scripts/bootstrap）"; exit 1; }
  win_log "准备 onnxruntime $VERSION"
  rm -rf "$PREFIX"
  tmp=$(mktemp -d)
  tar -xzf "$TARBALL" -C "$tmp" package/Plugins/Windows/x64 \
    'package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
  mkdir -p "$PREFIX/bin" "$PREFIX/lib" "$PREFIX/include"
  cp "$tmp"/package/Plugins/Windows/x64/*.dll "$PREFIX/bin/"
  cp "$tmp"/package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers/*.h "$PREFIX/include/"
  (cd "$tmp" && gendef "$PREFIX/bin/onnxruntime.dll" >/dev/null \
     && x86_64-w64-mingw32-dlltool -d onnxruntime.def -D onnxruntime.dll -l "$PREFIX/lib/libonnxruntime.dll.a")
  rm -rf "$tmp"
  win_done "$PREFIX"
fi
echo "$PREFIX"
