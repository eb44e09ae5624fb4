#!/bin/sh
# Set points from the broker's set_point/set: refused with the reason while
# allow_set is off (and no frame goes out); with it on (TLS and credentials
# set) obeyed through the operator's Set path (the set point frames on the
# simulated module's transcript, the record's row naming MQTT), refused
# with the reason for text that is no set point; of a burst, the first and
# the last run and those between are replaced; a retained command left
# on the broker is never obeyed at start; and allow_set without TLS is
# refused at start, naming the key.
#   set_test.sh <quorvin-sim>
. "$(dirname "$0")/lib.sh"
start_broker
frames() { grep -c '[*]P01' "$work/$1.frames"; }

# allow_set off: the command is answered, never sent.
settings
start_quorvin off 'noise=0,level=25'
wait_for "$status" '"module": "up"'
wait_retained "$prefix/availability" '^online$'
follow "$prefix/set_point/outcome" "$work/off.outcome"
send "$prefix/set_point/set" 31.5
wait_for "$work/off.outcome" '"outcome":"refused"'
grep -q 'allow_set' "$work/off.outcome" || fail "the refusal says no reason: $(cat "$work/off.outcome")"
sleep 1
grep -q '[*]P0120013B' "$work/off.frames" && fail "31.5 went out with allow_set off"
kill -TERM "$quorvin_pid"
wait "$quorvin_pid"

# A retained command waits on the broker before the program starts: it is
# not obeyed.
send "$prefix/set_point/set" 44.4 -r
settings 'allow_set=true'
start_quorvin on 'noise=0,level=25'
wait_for "$status" '"module": "up"'
wait_retained "$prefix/availability" '^online$'
follow "$prefix/set_point/outcome" "$work/on.outcome"
sleep 2  # a command obeyed would have gone out by now
grep -q '[*]P012001BC' "$work/on.frames" && fail "the retained 44.4 was sent"
grep -q '"command":"44.4"' "$work/on.outcome" && fail "the retained 44.4 was taken"
wait_for "$work/on.log" 'a retained command on .*set_point/set was ignored'
send "$prefix/set_point/set" '' -r  # cleared, as the docs say

# Obeyed: the frames of 31.5, the outcome, the set point topic.
send "$prefix/set_point/set" 31.5
wait_for "$work/on.outcome" '"outcome":"sent"'
grep -q '"celsius":31.5' "$work/on.outcome" || fail "the outcome: $(cat "$work/on.outcome")"
grep -q '[*]P0120013B' "$work/on.frames" || fail "no set point frame: $(tail -5 "$work/on.frames")"
wait_retained "$prefix/set_point" '^31.5$'
grep -qs '^[^,]*,set,.*,31.5,.*,set_sent,.*,mqtt,' "$home"/.local/share/quorvin/sim/record/*.csv ||
  fail "no record row of the set names mqtt as its source"

# A burst (a slider): the first runs, each newer one replaces the one
# waiting, and the last one runs after the first; those replaced never go out.
printf '30.1\n30.2\n30.3\n30.4\n' | mosquitto_pub -h 127.0.0.1 -p "$port" --cafile "$work/ca.crt" \
  -u watcher -P watcher-secret -t "$prefix/set_point/set" -q 1 -l || fail "mosquitto_pub -l"
wait_for "$work/on.outcome" '"command":"30.4","outcome":"sent"'
grep -q '"command":"30.1","outcome":"sent"' "$work/on.outcome" || fail "the first was not sent"
for replaced in 30.2 30.3; do
  grep -q "\"command\":\"$replaced\",\"outcome\":\"replaced\"" "$work/on.outcome" ||
    fail "$replaced was not replaced: $(cat "$work/on.outcome")"
done
grep -q '[*]P0120012D' "$work/on.frames" && grep -q '[*]P01200130' "$work/on.frames" ||
  fail "the frames of 30.1 and 30.4: $(tail -8 "$work/on.frames")"
grep -q '[*]P0120012E\|[*]P0120012F' "$work/on.frames" && fail "a replaced command went out"

# Text that is no set point: refused with the Set path's reason, nothing sent.
before=$(frames on)
send "$prefix/set_point/set" abc
wait_for "$work/on.outcome" '"command":"abc","outcome":"refused","why":"[^"]'
# Its reason speaks to a remote asker, not of the window's box; and the
# last outcome stays on the broker.
grep '"command":"abc"' "$work/on.outcome" | grep -q 'box' && fail "the reason speaks of the box: $(cat "$work/on.outcome")"
wait_retained "$prefix/set_point/last_outcome" '"command":"abc","outcome":"refused"'
sleep 1
[ "$(frames on)" = "$before" ] || fail "bad text sent a frame"

# A payload over 64 bytes is refused whole, never cut and obeyed: 20 MB of
# 7s, and 65 bytes that write 35; 64 bytes that write 35 are obeyed.
head -c 20000000 /dev/zero | tr '\0' 7 >"$work/long.payload"
mosquitto_pub -h 127.0.0.1 -p "$port" --cafile "$work/ca.crt" -u watcher -P watcher-secret \
  -t "$prefix/set_point/set" -q 1 -f "$work/long.payload" || fail "mosquitto_pub -f"
wait_for "$work/on.outcome" '"outcome":"refused","why":"The command is longer than 64 bytes'
send "$prefix/set_point/set" "$(printf '%065d' 35)"
send "$prefix/set_point/set" "$(printf '%064d' 35)"
wait_for "$work/on.outcome" '"celsius":35,"command":"0*35","outcome":"sent"'
[ "$(grep -c '"outcome":"refused","why":"The command is longer' "$work/on.outcome")" -eq 2 ] ||
  fail "the long payloads: $(cut -c1-200 "$work/on.outcome")"
grep -q '[*]P012004B0' "$work/on.frames" && fail "120.0 went out for a long payload"
kill -TERM "$quorvin_pid"
wait "$quorvin_pid"

# allow_set without TLS: said at start, naming the key, and refused.
printf '[mqtt]\nenabled=true\nhost=127.0.0.1\nport=%s\nallow_set=true\n' "$port" \
  >"$home/.config/quorvin/quorvin.conf"
start_quorvin plain 'noise=0'
wait_for "$work/plain.log" 'mqtt/allow_set: remote set points need TLS'
kill -TERM "$quorvin_pid"
wait "$quorvin_pid"
echo ok
