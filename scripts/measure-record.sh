#!/bin/sh
# Kills a program that writes the record with SIGKILL at random moments, and
# after each kill checks what it left before the next start repairs anything:
# at most one row lost a kill (the one being written), no partial line, no
# NUL byte, every day file read whole by the record's own reader.
#
#   scripts/measure-record.sh [-n KILLS] [-p PERIOD] [-m MAX] [-g GRACE]
#                             [-c CHECKER] -- COMMAND [ARGUMENT...]
#
#   -n KILLS    how many times to start and kill COMMAND (25)
#   -p PERIOD   seconds between two rows of COMMAND: 2 for a refresh every
#               2 s; give the program's measured period (reading included)
#   -m MAX      the longest run before its kill, in seconds (3 PERIOD + 1);
#               each run lasts a random time from 0.05 s to MAX
#   -g GRACE    seconds a run may take to its first row before a run without
#               one counts as a fault (10)
#   -c CHECKER  the record_check program (build/tests/record/record_check)
#
# COMMAND runs with XDG_DATA_HOME in a scratch folder, so it writes the
# record where the program writes it by default ($XDG_DATA_HOME/quorvin/
# record, quorvin/sim/record for quorvin-sim), for example
#   scripts/measure-record.sh -p 2 -- build/tests/record/record_driver
#   scripts/measure-record.sh -p 2.5 -- env QT_QPA_PLATFORM=offscreen build/quorvin-sim
# A row is counted lost when the kill came a whole period or more after the
# last row in the files: one due row is missing (the one being written).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
kills=25
period=2
max=""
grace=10
check="$top/build/tests/record/record_check"
while getopts n:p:m:g:c: opt; do
  case $opt in
    n) kills=$OPTARG ;;
    p) period=$OPTARG ;;
    m) max=$OPTARG ;;
    g) grace=$OPTARG ;;
    c) check=$OPTARG ;;
    *) sed -n '2,25s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ "$#" -eq 0 ]; then
  sed -n '2,25s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
[ -x "$check" ] || { echo "no $check: build the target record_check first" >&2; exit 1; }
[ -n "$max" ] || max=$(awk -v p="$period" 'BEGIN { print 3 * p + 1 }')
period_ms=$(awk -v p="$period" 'BEGIN { printf "%d", p * 1000 }')
grace_ms=$(awk -v g="$grace" 'BEGIN { printf "%d", g * 1000 }')

work=$(mktemp -d)
pid=""
finish() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME"
# The real module's record, or quorvin-sim's own.
record_folder() {
  if [ -d "$XDG_DATA_HOME/quorvin/sim/record" ]; then
    echo "$XDG_DATA_HOME/quorvin/sim/record"
  else
    echo "$XDG_DATA_HOME/quorvin/record"
  fi
}

now_ms() { date +%s%3N; }
# From 0.05 s to MAX, from four random bytes (mawk's srand takes no large
# seed).
random_wait() {
  awk -v n="$(od -An -N4 -tu4 /dev/urandom)" -v hi="$max" \
    'BEGIN { printf "%.3f", 0.05 + n / 4294967296 * (hi - 0.05) }'
}

lost_total=0
worst=0
faults=0
early=0
i=1
while [ "$i" -le "$kills" ]; do
  wait_s=$(random_wait)
  start=$(now_ms)
  "$@" >>"$work/log" 2>&1 &
  pid=$!
  sleep "$wait_s"
  kill_ms=$(now_ms)
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  if out=$("$check" "$(record_folder)" 2>"$work/faults"); then :; else
    faults=$((faults + 1))
    echo "kill $i: the record after the kill:" >&2
    sed 's/^/  /' "$work/faults" >&2
  fi
  last=$(printf '%s\n' "$out" | sed -n 's/.*last_ms=\([0-9]*\).*/\1/p')
  last=${last:-0}
  if [ "$last" -lt "$start" ]; then
    # No row from this run: killed before its first one.
    lost=0
    early=$((early + 1))
    if [ $((kill_ms - start)) -gt "$grace_ms" ]; then
      faults=$((faults + 1))
      echo "kill $i: no row in $((kill_ms - start)) ms after the start" >&2
    fi
    printf 'kill %2d after %6s s: before the first row\n' "$i" "$wait_s"
  else
    lost=$(((kill_ms - last) / period_ms))
    [ "$lost" -lt 0 ] && lost=0
    printf 'kill %2d after %6s s: last row %5d ms before it, rows lost %d\n' \
      "$i" "$wait_s" $((kill_ms - last)) "$lost"
  fi
  if [ "$lost" -gt 1 ]; then
    faults=$((faults + 1))
    echo "kill $i: $lost rows lost" >&2
  fi
  lost_total=$((lost_total + lost))
  [ "$lost" -gt "$worst" ] && worst=$lost
  i=$((i + 1))
done

rows=$(printf '%s\n' "$out" | sed -n 's/.*rows=\([0-9]*\).*/\1/p')
files=$(printf '%s\n' "$out" | sed -n 's/.*files=\([0-9]*\).*/\1/p')
cut=$(grep -c 'unfinished last row' "$work/log" || true)
echo "$kills SIGKILLs at random moments (0.05 to $max s after each start):"
echo "  rows written: $rows in $files day files; rows lost: $lost_total (at most $worst in one kill)"
echo "  kills before a run's first row: $early; tails cut at the next start: $cut"
echo "  faults (a partial line, a NUL byte, a file that does not parse, more than one row lost a kill): $faults"
[ "$faults" -eq 0 ]
