#!/usr/bin/env bash
# The client's event stream under Wine: vantrel-client.exe watch follows the stand-in client (the
# Linux test build's: the LCU and its event stream, TLS with a self-signed certificate and Basic
# auth on 127.0.0.1) through WinHTTP's WebSocket client: subscribed, the phase pushed in fragments
# arrives without asking, a close frame from the client is followed by a new stream a second later,
# and the phase is asked for only while the stream is down.
source "$(dirname "$0")/common.sh" "$@"
start_stand_in_client events
watch_stand_in_client 10
out=$OUT
echo "$out"
cat "$WORK/standin.err"
# The lines in the order they must come (others may lie between).
expect_in_order() {
  local from=0 line n
  for line in "$@"; do
    n=$(awk -v from="$from" -v text="$line" 'NR > from && index($0, text) {print NR; exit}' <<<"$out")
    [ -n "$n" ] || fail "missing, or out of order: $line"
    from=$n
  done
}
expect_in_order '"events_up":true' '"gameflow_phase":"ChampSelect"' '"events_up":false' '"events_up":true' \
  '"gameflow_phase":"InProgress"'
[ "$(grep -c '^subscribed ' "$WORK/standin.err")" = 6 ] || fail "expected two rounds of three subscriptions"
asked=$(sed -n 's/^phase asked //p' "$WORK/standin.err")
# About a hundred reads in ten seconds; the client is asked only before the stream, during the
# second it is down (ten reads) and when it has been silent for 5 s.
[ "$asked" -le 25 ] || fail "the phase was asked for $asked times"
grep -qF stand-in-password <<<"$out$(cat "$WORK/err")" && fail "the password was printed"
echo "event stream under Wine: ok (phase asked $asked times in 10 s)"
