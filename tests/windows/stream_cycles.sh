#!/usr/bin/env bash
# The WinHTTP event stream started and stopped thirty times under Wine while the stand-in client
# (the Linux test build's) pushes an event every 20 ms; see stream_cycles_main.cpp.
source "$(dirname "$0")/common.sh" "$@"
start_stand_in_client stream
wine "$WIN/tests/vantrel_stream_cycles.exe" "$(stand_in_event_port)" stand-in-password "$(winpath "$WORK/client")" \
  || fail "vantrel_stream_cycles.exe"
echo "stream start/stop cycles under Wine: ok"
