#!/bin/sh
# The service on the simulated module with no X server at all (no DISPLAY,
# no WAYLAND_DISPLAY): it starts, reads, answers quorvinctl over its
# socket (a set, a refused set, notes), keeps a desktop copy of the same
# module out, and stops on SIGTERM with the stop frames. Then a module
# absent at start: each box is one line with its priority, and nothing
# waits.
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

# SIGHUP reads the alarm settings again; the service runs on.
kill -HUP "$service"
wait_for "$work/service.log" "the alarm settings were read again"
kill -0 "$service" 2>/dev/null || fail "SIGHUP ended the service"
ctl status >/dev/null || fail "no status after SIGHUP"

# A desktop copy of the same module is kept out and names the service.
(run QT_QPA_PLATFORM=offscreen QUORVIN_SIM_TRANSCRIPT="$work/desktop.frames" "$sim") \
  >"$work/desktop.log" 2>&1 &
desktop=$!
pids="$pids $desktop"
wait_for "$work/desktop.log" "in use by the Quorvin service quorvin.service"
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
kill -HUP "$desktop"
wait "$desktop" || fail "the desktop run ended with $? on SIGHUP"
tail -n 1 "$work/hup.frames" | grep -q '#Z02' || fail "no stop frames on SIGHUP"

# No module: the box is a line with its priority, and the service runs on
# (it answers status) instead of waiting for a click.
(run QUORVIN_SIM=absent "$sim" --service) >"$work/absent.log" 2>&1 &
absent=$!
pids="$pids $absent"
wait_for "$work/absent.log" '^<4>quorvin: Temperature Controller Module not found'
tenths=100
until ctl status >"$work/absent.out" 2>/dev/null; do
  tenths=$((tenths - 1))
  [ "$tenths" -gt 0 ] || fail "the service without a module does not answer"
  sleep 0.1
done
grep -q '"module": "demo"' "$work/absent.out" || fail "status: $(cat "$work/absent.out")"
kill -TERM "$absent"
wait "$absent" || fail "the service without a module ended with $?"
echo "service run: passed"
