#!/usr/bin/env bash
# vantrel-client.exe finds the stand-in League client (the Linux test build's, HTTPS with Basic
# auth and a self-signed certificate on 127.0.0.1) by its lockfile and reads it and the stand-in
# Live Client through libcurl with Schannel, under Wine.
source "$(dirname "$0")/common.sh" "$@"
start_stand_in_client match
live=$(sed -n 's/^VANTREL_LIVE_CLIENT_URL=//p' "$WORK/env")
out=$(VANTREL_HOME=$(winpath "$SRC") VANTREL_LCU_INSTALL_PATHS=$(winpath "$WORK/client") VANTREL_LIVE_CLIENT_URL=$live \
      wine "$WIN/bin/vantrel-client.exe" status --json 2>"$WORK/err") || { cat "$WORK/err" >&2; fail "vantrel-client.exe status"; }
echo "$out"
port=$(cut -d: -f3 "$WORK/client/lockfile")
for expected in '"found":true' '"found_via":"lockfile"' "\"port\":\"$port\"" '"summoner_id":777' \
                '"gameflow_phase":"InProgress"' '"level":3' '"in_live_game":true'; do
  grep -qF "$expected" <<<"$out" || fail "expected $expected"
done
grep -qF stand-in-password <<<"$out$(cat "$WORK/err")" && fail "the password was printed"
echo "client link under Wine: ok"
