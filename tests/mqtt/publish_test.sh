#!/bin/sh
# The simulated module's program publishes to a real mosquitto over TLS
# with a user name, password file and ACL: the retained sensor, set point,
# alarms and state equal to the module's own status file; Home Assistant's
# discovery payloads with every field they need; "online", then the last
# will "offline" once the program is killed (SIGKILL), and "offline" again
# at a clean stop.
# Home Assistant's view of the entities: the numbers while the module
# answers, a set point that only shows without allow_set, and the last
# command's entity.
#   publish_test.sh <quorvin-sim>
. "$(dirname "$0")/lib.sh"
need_jinja2
start_broker
settings 'discovery=true' 'allow_set=true'
start_quorvin run 'noise=0,level=25,dual'
wait_for "$status" '"module": "up"'
wait_retained "$prefix/availability" '^online$'
wait_retained "$prefix/sensor2" '.'
wait_retained "$prefix/state" '"set_point_celsius":[0-9]'

# The values: what the status file says, the module's readings.
python3 - "$status" "$(retained "$prefix/state")" "$(retained "$prefix/sensor1")" \
  "$(retained "$prefix/sensor2")" "$(retained "$prefix/set_point")" \
  "$(retained "$prefix/alarms")" <<'PY' || fail "the published values differ from the module's"
import json, sys
status = json.load(open(sys.argv[1]))
state = json.loads(sys.argv[2])
s1, s2, set_point, alarms = sys.argv[3:7]
def check(what, got, want):
    if got != want:
        print(f"{what}: published {got!r}, the module's {want!r}")
        sys.exit(1)
check("format", state.get("format"), 1)
check("the state's keys", sorted(state), sorted(status))
for key in ("module", "simulated", "set_point_celsius", "low_limit_celsius", "high_limit_celsius"):
    check(key, state[key], status[key])
check("the state's sensors", [x["state"] for x in state["sensors"]], ["reading", "reading"])
celsius = {x["sensor"]: x["celsius"] for x in state["sensors"]}
check("sensor1", float(s1), celsius[1])
check("sensor2", float(s2), celsius[2])
check("sensor1's value as written", s1, ("%g" % celsius[1]))
check("set_point", float(set_point), status["set_point_celsius"])
check("alarms", json.loads(alarms), status["alarms"])
PY

# Home Assistant's discovery: one device, a sensor a temperature sensor,
# the module answering, and the set point as a number (allow_set is on).
node=quorvin_$(printf '%s' "$host" | tr -c 'A-Za-z0-9_\n-' '_')_sim
python3 - "$prefix" "$(retained "homeassistant/sensor/$node/sensor1/config")" \
  "$(retained "homeassistant/sensor/$node/sensor2/config")" \
  "$(retained "homeassistant/binary_sensor/$node/answering/config")" \
  "$(retained "homeassistant/number/$node/set_point/config")" <<'PY' || fail "discovery payloads"
import json, sys
prefix = sys.argv[1]
def load(text, what):
    if not text:
        print(f"no {what} discovery payload"); sys.exit(1)
    return json.loads(text)
s1, s2, answering, number = (load(t, w) for t, w in zip(sys.argv[2:], ("sensor1", "sensor2", "answering", "number")))
def need(obj, what, **fields):
    for key, want in fields.items():
        if key not in obj or (want is not None and obj[key] != want):
            print(f"{what}: {key} is {obj.get(key)!r}, not {want!r}"); sys.exit(1)
for i, s in ((1, s1), (2, s2)):
    need(s, f"sensor{i}", unique_id=None, state_topic=f"{prefix}/sensor{i}", device_class="temperature",
         unit_of_measurement="\u00b0C", state_class="measurement", availability_mode="all",
         value_template=None, device=None)
    need(s["availability"][0], "availability", topic=f"{prefix}/availability")
    need(s["availability"][1], "availability", topic=f"{prefix}/state", value_template=None)
    need(s["device"], "device", identifiers=None, name=None, manufacturer=None, model=None, sw_version=None)
need(answering, "answering", device_class="connectivity", state_topic=f"{prefix}/state",
     unique_id=None, value_template=None)
need(number, "number", command_topic=f"{prefix}/set_point/set", state_topic=f"{prefix}/set_point",
     min=-40, max=120, step=0.1, mode="box")
ids = {json.dumps(x["device"]["identifiers"]) for x in (s1, s2, answering, number)}
if len(ids) != 1 or len({x["unique_id"] for x in (s1, s2, answering, number)}) != 4:
    print("not one device with four entities"); sys.exit(1)
PY

# As Home Assistant shows them: the readings and the set point while the
# module answers; no read-only set point beside the number.
discovery=homeassistant/sensor/$node
wait_ha_state "$discovery/sensor1/config" "$(retained "$prefix/sensor1")"
[ "$(ha_state "homeassistant/number/$node/set_point/config")" = "$(retained "$prefix/set_point")" ] ||
  fail "the set point number shows $(ha_state "homeassistant/number/$node/set_point/config")"
[ "$(ha_state "$discovery/set_point/config")" = "no entity" ] ||
  fail "a read-only set point beside the number"
[ "$(ha_state "$discovery/set_point_outcome/config")" = "ignored" ] ||
  fail "an outcome before any command: $(ha_state "$discovery/set_point_outcome/config")"

# The last will: killed, the broker says "offline" for it.
kill -KILL "$quorvin_pid"
wait_retained "$prefix/availability" '^offline$'

[ "$(ha_state "$discovery/sensor1/config")" = unavailable ] ||
  fail "sensor1 is $(ha_state "$discovery/sensor1/config") in Home Assistant once Quorvin is gone"

# A clean stop says it itself: "online" at the start, "offline" at the end.
# Without allow_set the set point is a sensor that only shows it, and the
# number of the run before is taken away; a command is refused, and the
# refusal with its reason stays on the broker.
settings 'discovery=true'
start_quorvin again 'noise=0,level=25'
wait_retained "$prefix/availability" '^online$'
wait_retained "homeassistant/sensor/$node/set_point/config" '"state_topic"'
[ -z "$(retained "homeassistant/number/$node/set_point/config")" ] ||
  fail "the set point number stayed without allow_set"
wait_ha_state "$discovery/set_point/config" 20
send "$prefix/set_point/set" 31.5
wait_retained "$prefix/set_point/last_outcome" '"outcome":"refused"'
last=$(retained "$prefix/set_point/last_outcome")
for part in '"command":"31.5"' '"time":"20[0-9-]*T[0-9:.]*[+-][0-9][0-9]:[0-9][0-9]"' '"why":"[^"]*allow_set'; do
  printf '%s' "$last" | grep -q "$part" || fail "the last outcome has no $part: $last"
done
wait_ha_state "$discovery/set_point_outcome/config" refused
kill -TERM "$quorvin_pid"
wait "$quorvin_pid"
[ "$(retained "$prefix/availability")" = offline ] || fail "no offline at a clean stop"
[ -z "$(retained "$prefix/sensor1")" ] || fail "sensor1 kept its value after the stop"
grep -q 'connected to the broker at 127.0.0.1:'"$port"'.*(TLS)' "$work/run.log" ||
  fail "the connection was not said"
echo "ok"
