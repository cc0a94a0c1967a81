#!/usr/bin/env bash
# vantrel-analyze.exe --json on rendered offer screenshots (PNG and JPEG, three sizes) gives what
# the Linux build gives, timings aside.
source "$(dirname "$0")/common.sh" "$@"
"$HOST/tests/vantrel-render-offer" "$WORK/set" || fail "rendering the offers"
shots=(offer-1080.png offer-1440.jpg offer-900.png)
win_shots=()
for s in "${shots[@]}"; do win_shots+=("$(winpath "$WORK/set/$s")"); done
VANTREL_HOME=$WORK/set "$HOST/bin/vantrel-analyze" --models "$SRC/models" --hero EZ --json \
  "${shots[@]/#/$WORK/set/}" >"$WORK/linux.jsonl" 2>/dev/null || fail "the Linux vantrel-analyze"
VANTREL_HOME=$(winpath "$WORK/set") wine "$WIN/bin/vantrel-analyze.exe" --models "$(winpath "$SRC/models")" \
  --hero EZ --json "${win_shots[@]}" >"$WORK/windows.jsonl" 2>"$WORK/err" || { cat "$WORK/err" >&2; fail "vantrel-analyze.exe"; }
cat "$WORK/windows.jsonl"
cmake -DA="$WORK/linux.jsonl" -DB="$WORK/windows.jsonl" -P "$(dirname "$0")/compare_analyses.cmake"
echo "same analyses as the Linux build: ok"
