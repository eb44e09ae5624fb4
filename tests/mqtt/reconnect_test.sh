#!/bin/sh
# The broker stops while Quorvin runs: the readings go on at their pace (the
# status file's last reading keeps moving), the loss is said once, and when
# the broker is back (empty: it keeps nothing) Quorvin connects again by
# itself and publishes its retained state again, with "online".
#   reconnect_test.sh <quorvin-sim>
. "$(dirname "$0")/lib.sh"
start_broker
settings
start_quorvin run 'noise=0,level=25'
wait_for "$status" '"module": "up"'
wait_retained "$prefix/sensor1" '^25$'

stop_broker
last_reading() { sed -n 's/.*"last_reading_time": "\([^"]*\)".*/\1/p' "$status"; }
first=$(last_reading)
sleep 7
[ "$(last_reading)" != "$first" ] || fail "no reading in 7 s while the broker was down"
wait_for "$work/run.log" 'lost the broker at 127.0.0.1'
[ "$(grep -c 'the broker at 127.0.0.1' "$work/run.log")" = 2 ] ||
  fail "the outage was not said exactly once: $(cat "$work/run.log")"

start_broker
wait_retained "$prefix/availability" '^online$'
wait_retained "$prefix/sensor1" '^25$'
wait_retained "$prefix/state" '"module":"up"'
wait_retained "$prefix/set_point" '^20$'
wait_retained "$prefix/alarms" '^\[\]$'
[ "$(grep -c 'connected to the broker' "$work/run.log")" = 2 ] || fail "the reconnect was not said"
echo ok
