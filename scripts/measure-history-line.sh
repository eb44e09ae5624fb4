#!/bin/sh
# Measures what one hostile line costs quorvin-history: a day file whose
# middle line is 100 MB of bytes with a line end, between two rows, read by
# the CSV export (no display needed). Prints the peak memory (maximum
# resident set, by /usr/bin/time -v) and the lines it said it did not read.
#   scripts/measure-history-line.sh [PROGRAM]   default: build/quorvin-history
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$top/build/quorvin-history}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian: time)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/record"
day="$work/record/2026-09-21.csv"
{
  echo "time,kind,sensor1_c,sensor1_state,sensor2_c,sensor2_state,set_point_c,low_limit_c,high_limit_c,event,alarm_kind,alarm_sensor"
  echo "2026-09-21T10:00:00.000+02:00,refresh,21.5,reading,,,40,-40,120,,,"
  head -c 100000000 /dev/zero | tr '\0' 'x'
  echo
  echo "2026-09-21T10:00:02.000+02:00,refresh,21.6,reading,,,40,-40,120,,,"
} >"$day"
/usr/bin/time -v "$program" --export-csv "$work/out.csv" "$work/record" 2>"$work/time.txt" || true
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
echo "peak memory: $((peak / 1024)) MB ($(wc -c <"$day") bytes in the day file)"
grep '^quorvin-history:' "$work/time.txt" || true
echo "rows exported: $(($(wc -l <"$work/out.csv") - 1))"
