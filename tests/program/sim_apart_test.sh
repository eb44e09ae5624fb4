#!/bin/sh
# quorvin-sim is a module of its own. On an account whose real module has
# its picture, record, status files, kept set point (80.0) and settings, and
# whose real Quorvin runs (it holds the real lock), quorvin-sim writes its
# own files under their own names, starts from its own set point (20.0, none
# kept), and leaves every byte of the real module's files as it was. Its
# --help names it and its environment.
#   sim_apart_test.sh <quorvin-sim>
set -u
sim=$1
work=$(mktemp -d)
holder=""
finish() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL: $*"
  [ ! -s "$work/log" ] || sed 's/^/  | /' "$work/log"
  exit 1
}
home=$work/home
# Started with &: the job is the program itself, as each of these executes the next.
run() {
  exec env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen "$@"
}

"$sim" --help >"$work/help" 2>&1 || fail "quorvin-sim --help ended with $?"
[ "$(head -n 1 "$work/help")" = "Usage: quorvin-sim [options]" ] ||
  fail "quorvin-sim --help begins: $(head -n 1 "$work/help")"
grep -q 'QUORVIN_SIM=' "$work/help" && grep -q 'QUORVIN_SIM_TRANSCRIPT=' "$work/help" ||
  fail "quorvin-sim --help says nothing of QUORVIN_SIM"

# The real module's files, each with bytes of its own.
mkdir -m 700 "$work/runtime"
mkdir -p "$home/.config/quorvin" "$home/.local/share/quorvin/record"
printf '[set_point]\nS9040401=80.0\n[record]\ndays_kept=30\n' >"$home/.config/quorvin/quorvin.conf"
mkdir -p "$home/.local/state/quorvin"
printf '[set_point]\nS9040401=80.0\n' >"$home/.local/state/quorvin/state.conf"
for f in Webpict.jpg quorvin/status.json quorvin/quorvin.prom quorvin/record/2026-01-01.csv; do
  echo "the real module's $f" >"$home/.local/share/$f"
done
: >"$home/.local/share/quorvin/.lock"
before() { (cd "$home" && find . ! -type d -print0 | sort -z | xargs -0 sha256sum); }
before >"$work/real"
# The real Quorvin runs: it holds its lock.
(exec 9>"$home/.local/share/quorvin/.lock" && flock 9 && exec sleep 120) >/dev/null 2>&1 &
holder=$!

run QUORVIN_SIM=noise=0,temp=30 "$sim" >"$work/log" 2>&1 &
pid=$!
status=$home/.local/share/quorvin/sim/status-sim.json
tenths=200
until grep -qs '"set_point_celsius": 20,' "$status" && [ -s "$home/.local/share/Webpict-sim.jpg" ]; do
  kill -0 "$pid" 2>/dev/null || fail "quorvin-sim ended early"
  tenths=$((tenths - 1))
  [ "$tenths" -gt 0 ] || { kill -KILL "$pid"; fail "no set point and picture of its own in 20 s"; }
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid" || fail "quorvin-sim ended with status $? on SIGTERM"

(cd "$home" && sha256sum --quiet -c "$work/real") || fail "a file of the real module's changed"
(cd "$home" && find . ! -type d | sort) >"$work/after"
{
  sed 's/^[0-9a-f]*  //' "$work/real"
  cat <<EOF
./.local/share/Webpict-sim.jpg
./.local/share/quorvin/sim/.lock
./.local/share/quorvin/sim/.modules.lock
./.local/share/quorvin/sim/.quorvin-module-default.lock
./.local/share/quorvin/sim/modules.json
./.local/share/quorvin/sim/quorvin-sim.prom
./.local/share/quorvin/sim/record/$(date +%F).csv
./.local/share/quorvin/sim/status-sim.json
./.local/state/quorvin/sim/state.conf
EOF
} | sort >"$work/expected"
diff "$work/expected" "$work/after" || fail "files other than these (<) and those written (>)"
grep -q '"module": "stopped",' "$status" && grep -q '"simulated": true,' "$status" ||
  fail "status-sim.json: $(cat "$status")"
grep -q '^quorvin_module_up{simulated="true"} 0$' "$home/.local/share/quorvin/sim/quorvin-sim.prom" ||
  fail "quorvin-sim.prom: $(cat "$home/.local/share/quorvin/sim/quorvin-sim.prom")"
grep -q '^S9040401=20.0$' "$home/.local/state/quorvin/sim/state.conf" ||
  fail "the set point kept: $(cat "$home/.local/state/quorvin/sim/state.conf")"
grep -q ',30,reading,' "$home/.local/share/quorvin/sim/record/$(date +%F).csv" ||
  fail "the record holds no reading of 30"
echo "quorvin-sim wrote only its own files and left the real module's as they were"
