#!/bin/sh
# A broker whose certificate the configured CA did not sign is refused, and
# the refusal is said with TLS's reason; nothing is published there; nor
# with a password the broker refuses, which is said too. Then,
# with the right CA, the module's bridge is pulled: each sensor's retained
# value is cleared at once, and state says why (the module lost, the
# sensor's reading not whole), and Home Assistant shows the sensors and the
# set point as unavailable while Quorvin itself stays online.
#   tls_and_loss_test.sh <quorvin-sim>
. "$(dirname "$0")/lib.sh"
need_jinja2
start_broker

ca_file=$work/wrong-ca.crt settings
unset ca_file
start_quorvin wrong 'noise=0,level=25'
wait_for "$status" '"module": "up"'
wait_for "$work/wrong.log" 'cannot connect to the broker at 127.0.0.1'
grep -q 'certificate verify failed' "$work/wrong.log" ||
  fail "the TLS refusal does not say why: $(cat "$work/wrong.log")"
[ -z "$(retained "$prefix/availability")" ] || fail "published through a broker it should refuse"
kill -TERM "$quorvin_pid"
wait "$quorvin_pid"

# A password the broker does not take: refused, and said so.
printf 'not-the-password\n' >"$work/wrong.password"
password_file=$work/wrong.password settings
unset password_file
start_quorvin refused 'noise=0,level=25'
wait_for "$work/refused.log" 'the broker refused the connection: Connection Refused: not authori[sz]ed'
[ -z "$(retained "$prefix/availability")" ] || fail "published with a refused password"
kill -TERM "$quorvin_pid"
wait "$quorvin_pid"

settings 'discovery=true'
start_quorvin lost 'noise=0,level=25,unplug=8'
wait_retained "$prefix/sensor1" '^25$'
node=quorvin_$(printf '%s' "$host" | tr -c 'A-Za-z0-9_\n-' '_')_sim
wait_ha_state "homeassistant/sensor/$node/sensor1/config" 25
# The bridge goes 8 s after the open: the value goes with it.
tenths=200
while [ -n "$(retained "$prefix/sensor1")" ]; do
  tenths=$((tenths - 1))
  [ "$tenths" -gt 0 ] || fail "sensor1 kept its value after the module was lost"
done
state=$(retained "$prefix/state")
printf '%s' "$state" | grep -q '"module":"lost"' || fail "state does not say lost: $state"
printf '%s' "$state" | grep -q '"celsius":null,"sensor":1,"state":"no_reply"' ||
  fail "state does not say why sensor1 has no value: $state"
[ "$(retained "$prefix/availability")" = online ] || fail "availability is not online"
for entity in sensor/$node/sensor1 sensor/$node/set_point; do
  [ "$(ha_state "homeassistant/$entity/config")" = unavailable ] ||
    fail "Home Assistant shows $entity as $(ha_state "homeassistant/$entity/config") with the module lost"
done
[ "$(ha_state "homeassistant/binary_sensor/$node/answering/config")" = OFF ] ||
  fail "the module answering: $(ha_state "homeassistant/binary_sensor/$node/answering/config")"
echo ok
