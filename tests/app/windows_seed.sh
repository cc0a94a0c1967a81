#!/usr/bin/env bash
# The Windows dependency cache filled from a seed tarball: what is taken, what is refused, what an
# existing cache keeps. Runs the build script's own function against a small made-up seed.
set -uo pipefail
SOURCE_DIR=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then echo "ok      $name"; else echo "FAILED  $name"; failures=$((failures + 1)); fi
}

# A seed as a complete build leaves the cache: prefixes with their marker and src/<package>.version.
make_seed() {  # make_seed DIR PACKAGE=VERSION...
  local dir=$1 pv
  shift
  mkdir -p "$dir/tree/src"
  for pv in "$@"; do
    mkdir -p "$dir/tree/${pv%%=*}-${pv#*=}/lib"
    echo "${pv%%=*}" > "$dir/tree/${pv%%=*}-${pv#*=}/lib/lib${pv%%=*}.a"
    touch "$dir/tree/${pv%%=*}-${pv#*=}/.complete"
    echo "${pv#*=}" > "$dir/tree/src/${pv%%=*}.version"
  done
  tar -cJf "$dir/seed.tar.xz" -C "$dir/tree" .
  sha256sum "$dir/seed.tar.xz" > "$dir/seed.tar.xz.sha256"
}
seed_into() {  # seed_into CACHE SEED PACKAGE...: runs win_seed, its log in CACHE.log
  local cache=$1 seed=$2
  shift 2
  (export VANTREL_CACHE_DIR=$cache && source "$SOURCE_DIR/scripts/windows/common.sh" && win_seed "$seed" "$@") \
    2> "$cache.log"
}
version_of() { cat "$1/win64/src/$2.version" 2>/dev/null; }

make_seed "$work/good" libpng1.6=1.6.39-2 curl=7.88.1-10

# An empty cache takes every package the seed has and says which versions.
seed_into "$work/empty" "$work/good/seed.tar.xz" libpng1.6 curl
check "empty cache: libpng taken" test "$(version_of "$work/empty" libpng1.6)" = 1.6.39-2
check "empty cache: curl taken with its files" test -f "$work/empty/win64/curl-7.88.1-10/lib/libcurl.a"
check "empty cache: marked complete and seeded" test -f "$work/empty/win64/curl-7.88.1-10/.complete" -a \
  -f "$work/empty/win64/curl-7.88.1-10/.seeded"
check "empty cache: the log names the versions taken" grep -q "取自种子.*libpng1.6 1.6.39-2, curl 7.88.1-10" "$work/empty.log"
check "empty cache: no unpacking folder left" test -z "$(find "$work/empty/win64" -maxdepth 1 -name '.seed.*')"

# A cache that built one library itself keeps it; only the missing one comes from the seed, and a
# package the seed lacks stays missing (built from source afterwards).
mkdir -p "$work/partial/win64/src" "$work/partial/win64/libpng1.6-1.6.40-1"
touch "$work/partial/win64/libpng1.6-1.6.40-1/.complete"
echo 1.6.40-1 > "$work/partial/win64/src/libpng1.6.version"
seed_into "$work/partial" "$work/good/seed.tar.xz" libpng1.6 curl opencv
check "partial cache: its own libpng kept" test "$(version_of "$work/partial" libpng1.6)" = 1.6.40-1
check "partial cache: the seed's libpng not unpacked" test ! -e "$work/partial/win64/libpng1.6-1.6.39-2"
check "partial cache: curl taken" test "$(version_of "$work/partial" curl)" = 7.88.1-10
check "partial cache: opencv still missing" test -z "$(version_of "$work/partial" opencv)"
check "partial cache: the log names only curl" grep -q "取自种子.*: curl 7.88.1-10$" "$work/partial.log"

# A seed whose checksum does not match is refused in one line and nothing is taken.
make_seed "$work/bad" libpng1.6=1.6.39-2 curl=7.88.1-10
echo "0000000000000000000000000000000000000000000000000000000000000000  seed.tar.xz" > "$work/bad/seed.tar.xz.sha256"
seed_into "$work/refused" "$work/bad/seed.tar.xz" libpng1.6 curl
check "bad checksum: nothing taken" test -z "$(version_of "$work/refused" libpng1.6)$(version_of "$work/refused" curl)"
check "bad checksum: one line says so" test "$(grep -c "SHA-256 .*不符" "$work/refused.log")" = 1

# A damaged tarball with a matching checksum is reported and leaves nothing behind.
mkdir -p "$work/cut"
head -c 300 "$work/good/seed.tar.xz" > "$work/cut/seed.tar.xz"
sha256sum "$work/cut/seed.tar.xz" > "$work/cut/seed.tar.xz.sha256"
seed_into "$work/cutcache" "$work/cut/seed.tar.xz" libpng1.6 curl
check "cut tarball: nothing taken" test -z "$(version_of "$work/cutcache" curl)"
check "cut tarball: reported" grep -q "无法解开种子" "$work/cutcache.log"
check "cut tarball: no unpacking folder left" test -z "$(find "$work/cutcache/win64" -maxdepth 1 -name '.seed.*')"

# No seed at all: nothing to do, no complaint.
seed_into "$work/none" "$work/missing/seed.tar.xz" curl
check "no seed: quiet" test ! -s "$work/none.log"

exit $((failures > 0))
