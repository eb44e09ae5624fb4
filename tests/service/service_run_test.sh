#!/bin/sh
# The service on the simulated module with no X server at all (no DISPLAY,
# no WAYLAND_DISPLAY): it starts, reads, answers quorvinctl over its
# socket (a set, a refused set, busy sets, notes), reads its settings again
# on SIGHUP, keeps a desktop copy of the same module out, and stops on
# SIGTERM with the stop frames. Then a module absent at start: each box is
# one line with its priority, and nothing waits; and the bridge pulled out
# and put back.
#   service_run_test.sh <quorvin-sim> <quorvinctl>
set -u
sim=$1
ctl=$2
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
    [ -s "$log" ] && { echo "  $log:"; sed 's/^/  | /' "$log" | head -40; }
  done
  exit 1
}
home=$work/home
mkdir -p "$home" "$work/desktop"
chmod 700 "$work/desktop"
run() {
  exec env -i PATH="$PATH" HOME="$home" RUNTIME_DIRECTORY="$work/run" \
    XDG_RUNTIME_DIR="$work/desktop" "$@"
}
wait_for() {  # file, text
  tenths=300
  until grep -qs -- "$2" "$1"; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || fail "no \"$2\" in $1 in 30 s"
    sleep 0.1
  done
}
status=$home/.local/share/quorvin/sim/status-sim.json
socket=$work/run/default.sim.sock
ctl() { "$ctl" --socket "$socket" "$@"; }

(run QUORVIN_SIM="noise=0,level=24.5" QUORVIN_SIM_TRANSCRIPT="$work/frames" "$sim" --service) \
  >"$work/service.log" 2>&1 &
service=$!
pids="$pids $service"
wait_for "$status" '"module": "up"'
[ -S "$socket" ] || fail "no socket at $socket"
# Nothing in the journal of what the off-screen platform cannot do.
grep -q 'This plugin does not support' "$work/service.log" && fail "Qt's noise: $(cat "$work/service.log")"
[ "$(stat -c %a "$socket")" = 660 ] || fail "the socket's mode is $(stat -c %a "$socket")"
# Refreshes go on.
wait_for "$work/frames" '[*]X01'
n=$(grep -c '[*]X01' "$work/frames")
sleep 4.5
[ "$(grep -c '[*]X01' "$work/frames")" -gt "$n" ] || fail "no refresh in 4.5 s"
ctl status >"$work/status.out" || fail "status ended with $?"
grep -q '"module": "up"' "$work/status.out" || fail "status: $(cat "$work/status.out")"

# A set: the frames of 31.5, then the status shows it.
ctl set 31.5 >"$work/set.out" 2>&1 || fail "set ended with $?: $(cat "$work/set.out")"
grep -q '31.5' "$work/set.out" || fail "set said: $(cat "$work/set.out")"
grep -q '[*]P0120013B' "$work/frames" || fail "no set point frame: $(tail -5 "$work/frames")"
wait_for "$status" '"set_point_celsius": 31.5'
# Refused: nothing sent.
before=$(grep -c '[*]P01' "$work/frames")
ctl set abc >"$work/refused.out" 2>&1
rc=$?
[ "$rc" = 3 ] || fail "a refused set ended with $rc"
[ "$(grep -c '[*]P01' "$work/frames")" = "$before" ] || fail "a refused set sent a frame"

# Notes: commas and quotes, a leading "=", and 600 characters refused.
ctl note 'lid opened, sample "B"' >/dev/null || fail "a note ended with $?"
ctl note '=1+2' >/dev/null || fail "a formula note ended with $?"
long=$(printf '%600s' '' | tr ' ' x)
ctl note "$long" >"$work/long.out" 2>&1
rc=$?
[ "$rc" = 3 ] || fail "a note of 600 characters ended with $rc"
day=$(ls "$home"/.local/share/quorvin/sim/record/*.csv | tail -n 1)
grep -q ',note,.*,"lid opened, sample ""B""",' "$day" || fail "the note's row: $(grep ',note,' "$day")"
grep -q ",note,.*,'=1+2," "$day" || fail "the formula's row: $(grep ',note,' "$day")"
grep -q "$long" "$day" && fail "the long note was written"
grep -q ',set_sent,,,quorvinctl:' "$day" || fail "the set's row names no source: $(grep set_sent "$day")"

# Sets from many clients at once: one runs at a time; each waits at most
# 10 s for the link, then is answered busy (exit 4) and sends nothing.
# Seven asked together cannot all run within 10 s (each Set pauses 2 s
# before its frames), so some are busy, and no busy value reaches the wire.
for v in 41 42 43 44 45 46 47; do
  (ctl set "$v" >"$work/many.$v.out" 2>&1; echo $? >"$work/many.$v.rc") &
done
wait_for_files() {
  tenths=400
  while [ "$(ls "$work"/many.*.rc 2>/dev/null | wc -l)" -lt 7 ]; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || fail "the seven sets did not end in 40 s"
    sleep 0.1
  done
}
wait_for_files
busy=0
for v in 41 42 43 44 45 46 47; do
  rc=$(cat "$work/many.$v.rc")
  frame=$(printf '*P0120%04X' $((v * 10)))
  case $rc in
    0) grep -qF "$frame" "$work/frames" || fail "set $v said done, but no $frame was sent" ;;
    4) busy=$((busy + 1))
       grep -q 'busy' "$work/many.$v.out" || fail "busy set $v said: $(cat "$work/many.$v.out")"
       grep -qF "$frame" "$work/frames" && fail "busy set $v was sent" ;;
    *) fail "set $v ended with $rc: $(cat "$work/many.$v.out")" ;;
  esac
done
[ "$busy" -gt 0 ] || fail "seven sets at once were all done: none waited 10 s"

# Someone outside the socket's group cannot use it (as root: run as nobody).
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$work" "$work/run"
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$ctl" --socket "$socket" set 40 \
    >"$work/nobody.out" 2>&1
  rc=$?
  chmod 700 "$work"
  [ "$rc" = 7 ] || fail "nobody's set ended with $rc: $(cat "$work/nobody.out")"
  grep -q '[*]P01200190' "$work/frames" && fail "nobody's set was sent"
else
  echo "skipped: the check as nobody needs root and setpriv"
fi

# SIGHUP reads the alarm and record settings again; the service runs on.
# The record turned off writes no more rows; turned on again, it goes on.
rows() { cat "$home"/.local/share/quorvin/sim/record/*.csv | wc -l; }
mkdir -p "$home/.config/quorvin"
printf '[record]\nenabled=false\n' >"$home/.config/quorvin/quorvin.conf"
kill -HUP "$service"
wait_for "$work/service.log" "the alarm settings were read again"
kill -0 "$service" 2>/dev/null || fail "SIGHUP ended the service"
ctl status >/dev/null || fail "no status after SIGHUP"
off=$(rows)
sleep 4.5
[ "$(rows)" = "$off" ] || fail "the record turned off by SIGHUP still grows"
ctl note 'not kept' >/dev/null 2>&1 && fail "a note was written with the record off"
printf '[record]\nenabled=true\n' >"$home/.config/quorvin/quorvin.conf"
kill -HUP "$service"
sleep 4.5
[ "$(rows)" -gt "$off" ] || fail "the record turned on again by SIGHUP does not grow"

# A desktop copy of the same module is kept out and names the service.
(run QT_QPA_PLATFORM=offscreen QUORVIN_SIM_TRANSCRIPT="$work/desktop.frames" "$sim") \
  >"$work/desktop.log" 2>&1 &
desktop=$!
pids="$pids $desktop"
wait_for "$work/desktop.log" "in use by \"the Quorvin service quorvin.service"
grep -q "quorvinctl" "$work/desktop.log" || fail "the desktop's box names no quorvinctl"
[ -s "$work/desktop.frames" ] && fail "the desktop copy spoke to the module"
kill -KILL "$desktop"

# SIGTERM: the stop frames last, and the socket goes.
kill -TERM "$service"
wait "$service" || fail "the service ended with $?"
tail -n 2 "$work/frames" | head -n 1 | grep -q '[*]Z02' && tail -n 1 "$work/frames" | grep -q '#Z02' ||
  fail "the last frames: $(tail -n 2 "$work/frames")"
[ -e "$socket" ] && fail "the socket is left"

# Without --service, SIGHUP still closes Quorvin with its stop frames.
(run QT_QPA_PLATFORM=offscreen QUORVIN_SIM="noise=0" QUORVIN_SIM_TRANSCRIPT="$work/hup.frames" \
  "$sim") >"$work/hup.log" 2>&1 &
desktop=$!
pids="$pids $desktop"
wait_for "$work/hup.frames" '[*]X01'
# quorvinctl finds the desktop run's simulated socket by itself.
XDG_RUNTIME_DIR=$work/desktop "$ctl" status >"$work/found.out" 2>&1 ||
  fail "quorvinctl without --socket: $(cat "$work/found.out")"
kill -HUP "$desktop"
wait "$desktop" || fail "the desktop run ended with $? on SIGHUP"
tail -n 1 "$work/hup.frames" | grep -q '#Z02' || fail "no stop frames on SIGHUP"

# No module: the box is a line with its priority, and the service runs on
# (it answers status) instead of waiting for a click.
(run QUORVIN_SIM=absent "$sim" --service) >"$work/absent.log" 2>&1 &
absent=$!
pids="$pids $absent"
wait_for "$work/absent.log" '^<4>quorvin: Temperature Controller Module not found'
# The journal's line: its sentences apart, and no advice to restart a
# service that looks for its module by itself.
grep -q '^<4>quorvin: Temperature Controller Module not found. Check the USB connection; the service looks for it again by itself. No USB bridge' "$work/absent.log" ||
  fail "the not-found line: $(grep 'not found' "$work/absent.log")"
tenths=100
until ctl status >"$work/absent.out" 2>/dev/null; do
  tenths=$((tenths - 1))
  [ "$tenths" -gt 0 ] || fail "the service without a module does not answer"
  sleep 0.1
done
grep -q '"module": "demo"' "$work/absent.out" || fail "status: $(cat "$work/absent.out")"
kill -TERM "$absent"
wait "$absent" || fail "the service without a module ended with $?"

# The module's lock held by another program at the start, in words of its
# own: the service says so once, with the words in quotes as the holder's,
# takes the module as soon as the lock is free (it looks every 5 s), and
# then answers on its socket.
lock=$home/.local/share/quorvin/sim/.quorvin-module-default.lock
flock "$lock" sh -c 'printf "%s\n" "maintenance, do not touch" >"$1"; echo held >"$2"; sleep 6' \
  sh "$lock" "$work/held" &
holder=$!
pids="$pids $holder"
wait_for "$work/held" held
(run QUORVIN_SIM="noise=0,level=24.5" "$sim" --service) >"$work/held.log" 2>&1 &
held=$!
pids="$pids $held"
wait_for "$work/held.log" 'in use by "maintenance, do not touch"'
wait "$holder"
wait_for "$status" '"module": "up"'
ctl status >/dev/null || fail "no control socket once the lock was free"
[ "$(grep -c 'in use by' "$work/held.log")" = 1 ] || fail "the holder was said more than once"
kill -TERM "$held"
wait "$held" || fail "the service that waited for the lock ended with $?"

# The bridge pulled out and put back while the service runs: the status
# says lost, then up with readings again, and a set goes out after it.
: >"$work/frames"
(run QUORVIN_SIM="noise=0,level=24.5,unplug=6,replug=6" QUORVIN_SIM_TRANSCRIPT="$work/frames" \
  "$sim" --service) >"$work/replug.log" 2>&1 &
replug=$!
pids="$pids $replug"
wait_for "$status" '"module": "up"'
wait_for "$status" '"module": "lost"'
wait_for "$status" '"module": "up"'
ctl set 33.5 >"$work/replug.out" 2>&1 || fail "a set after the bridge came back: $(cat "$work/replug.out")"
grep -q '[*]P0120014F' "$work/frames" || fail "no frame for 33.5 after the bridge came back"
kill -TERM "$replug"
wait "$replug" || fail "the service ended with $? after the bridge came back"
tail -n 1 "$work/frames" | grep -q '#Z02' || fail "no stop frames after the bridge came back"
echo "service run: passed"
