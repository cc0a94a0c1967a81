#!/usr/bin/env bash
# The password stays on 127.0.0.1 under Wine: the stand-in client answers the game phase (a REST
# request through curl and Schannel) and every upgrade of its event stream (WinHTTP's WebSocket)
# with a redirect to a second server on this machine, which records what reaches it. Nothing may:
# no request, no Authorization header. vantrel-client.exe tells each refusal once.
source "$(dirname "$0")/common.sh" "$@"
start_stand_in_client redirect
watch_stand_in_client 5
all="$OUT
$(cat "$WORK/err")"
echo "$all"
cat "$WORK/standin.err"
value() { sed -n "s/^$1 //p" "$WORK/standin.err"; }
[ "$(value 'elsewhere requests')" = 0 ] || fail "the second server was asked $(value 'elsewhere requests') times"
[ "$(value 'elsewhere authorization')" = 0 ] || fail "the password reached the second server"
[ "$(value redirected)" -ge 1 ] || fail "the event stream was never tried"
[ "$(value 'phase asked')" -ge 1 ] || fail "the phase was never asked for"
for what in 事件流 /lol-gameflow/v1/gameflow-phase; do
  n=$(grep -cF "客户端对 $what 的回答是重定向（HTTP 302），未跟随" <<<"$all" || true)
  [ "$n" = 1 ] || fail "the redirect of $what was told $n times"
done
grep -qF stand-in-password <<<"$all" && fail "the password was printed"
echo "redirects under Wine: refused, the second server heard nothing"
