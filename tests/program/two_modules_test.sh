#!/bin/sh
# Two modules on one PC, both bridges with the serial number S9040401, in
# the USB ports 1-1.2 and 1-1.3, named by the settings. Each program opens
# only its own bridge (each simulated bridge's frames go to a transcript of
# its port), writes files of its own (picture, status files labelled with
# its name, record folder), and lists itself in modules.json; a second
# copy of one module is kept out and names the holder; with no names, the
# default module opens neither twin and says why; --list-modules lists both
# bridges with their modules, opening none.
#   two_modules_test.sh <quorvin-sim>
set -u
sim=$1
work=$(mktemp -d)
pids=""
finish() {
  for p in $pids; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "  $log:"; sed 's/^/  | /' "$log"; }
  done
  exit 1
}
home=$work/home
mkdir -m 700 "$work/runtime"
mkdir -p "$home/.config/quorvin"
cat >"$home/.config/quorvin/quorvin.conf" <<'CONF'
[module.bath]
port=1-1.2

[module.oven]
port=1-1.3
serial=S9040401
CONF
bridges='port=1-1.2,noise=0,temp=25; port=1-1.3,heatcool,noise=0,temp=60'
# Whether a program wrote any frame to a transcript named <prefix>*.
spoke() {
  for f in "$1"*; do [ -s "$f" ] && return 0; done
  return 1
}
run() {
  exec env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
    QUORVIN_SIM="$bridges" "$@"
}
data=$home/.local/share
folder=$data/quorvin/sim

# Listing opens nothing: no transcript is written.
(run QUORVIN_SIM_TRANSCRIPT="$work/listing" "$sim" --list-modules) >"$work/list.log" 2>&1 ||
  fail "--list-modules ended with $?"
grep -q "^S9040401	1-1.2	.*	bath	free$" "$work/list.log" &&
  grep -q "^S9040401	1-1.3	.*	oven	free$" "$work/list.log" || fail "--list-modules: $(cat "$work/list.log")"
spoke "$work/listing" && fail "--list-modules spoke to a bridge"

start() {  # name, then the program's arguments
  name=$1
  shift
  (run QUORVIN_SIM_TRANSCRIPT="$work/$name.frames" "$sim" "$@") >"$work/$name.log" 2>&1 &
  pids="$pids $!"
  eval "pid_$name=$!"
}
start bath --module bath
start oven --module oven
wait_for() {  # file, text
  tenths=300
  until grep -qs "$2" "$1"; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || fail "no \"$2\" in $1 in 30 s"
    sleep 0.1
  done
}
wait_for "$folder/status-sim-bath.json" '"module": "up"'
wait_for "$folder/status-sim-oven.json" '"module": "up"'
wait_for "$folder/modules.json" '"module": "oven"'
grep -q '"module": "bath"' "$folder/modules.json" || fail "modules.json: $(cat "$folder/modules.json")"
# The start's time with its offset written out, as every other file has it.
grep -q '"since": "[0-9-]*T[0-9:]*[+-][0-9][0-9]:[0-9][0-9]"' "$folder/modules.json" ||
  fail "modules.json's since: $(cat "$folder/modules.json")"
grep -q '"module_name": "oven"' "$folder/status-sim-oven.json" || fail "status-sim-oven.json names no module"
grep -q '^quorvin_module_up{module="bath",simulated="true"} 1$' "$folder/quorvin-sim-bath.prom" ||
  fail "quorvin-sim-bath.prom: $(cat "$folder/quorvin-sim-bath.prom")"
grep -q '^quorvin_module_up{module="oven",simulated="true"} 1$' "$folder/quorvin-sim-oven.prom" ||
  fail "quorvin-sim-oven.prom"
[ -s "$data/Webpict-sim-bath.jpg" ] || wait_for "$folder/status-sim-bath.json" '"sensors"'

# Each program spoke only to the bridge in its own port.
[ -s "$work/bath.frames.1-1.2" ] && [ ! -s "$work/bath.frames.1-1.3" ] ||
  fail "bath's frames: $(ls -l "$work"/bath.frames*)"
[ -s "$work/oven.frames.1-1.3" ] && [ ! -s "$work/oven.frames.1-1.2" ] ||
  fail "oven's frames: $(ls -l "$work"/oven.frames*)"

# A second copy of bath is kept out: its box names the holder, and it
# sends nothing. Its box waits for a click: it is stopped after it said so.
start bath2 --module bath
wait_for "$work/bath2.log" "in use by \"Quorvin (module bath"
sleep 1
spoke "$work/bath2.frames" && fail "a second copy of bath spoke to a bridge"
kill -KILL "$pid_bath2"

# The two stop with their stop frames, and take themselves off the list.
kill -TERM "$pid_bath" "$pid_oven"
wait "$pid_bath" || fail "bath ended with $?"
wait "$pid_oven" || fail "oven ended with $?"
grep -q '"module"' "$folder/modules.json" && fail "modules.json still lists: $(cat "$folder/modules.json")"
# The stop frames, each module's to its own bridge (a transcript line is the
# time, then the frame).
for m in bath:1-1.2 oven:1-1.3; do
  file=$work/${m%%:*}.frames.${m#*:}
  tail -n 2 "$file" | head -n 1 | grep -q '[*]Z02' && tail -n 1 "$file" | grep -q '#Z02' ||
    fail "${m%%:*}'s last frames: $(tail -n 2 "$file" | od -c | head -n 3)"
done
[ -d "$folder/record/bath" ] && [ -d "$folder/record/oven" ] || fail "no record folder of each module"

# With no names, the default module finds the twins and opens neither.
printf '' >"$home/.config/quorvin/quorvin.conf"
start twins
wait_for "$work/twins.log" "found twice"
grep -q "1-1.2, 1-1.3" "$work/twins.log" || fail "the ports are not named: $(cat "$work/twins.log")"
spoke "$work/twins.frames" && fail "the default module opened a twin"
kill -KILL "$pid_twins"

# A module that no group and no option describes is refused at once.
(run "$sim" --module pump) >"$work/pump.log" 2>&1
status=$?
[ "$status" -eq 2 ] && grep -q "no settings group \[module.pump\]" "$work/pump.log" ||
  fail "--module pump: status $status"
echo "two modules: ok"
