#!/bin/sh
# Measures quorvin-history's plot on the week of its goal (two sensors, a
# row every 2 s for 7 days: 302,400 rows) under an X server of its own
# (Xvfb): the time to open it, frames a second while zooming and panning,
# peak memory, and whether a one-row spike shows zoomed out. Then the
# record kept by default and a year (90 and 365 days like the week, made
# with make_record): the window's first open without the summaries' cache
# (every day summarised from its rows and written to the cache), its open
# with the cache, frames a second from the whole record to an hour and
# back, peak memory; and `quorvin-history --export-png` of a week, a month,
# 90 days and a year, with the cache and without. Each run is a process of
# its own, so that memory is its own.
#
#   scripts/bench-history.sh            QCustomPlot: our plot, and every point
#                                       on QCustomPlot's own sampling; then
#                                       the long records
#   scripts/bench-history.sh --week     the week alone
#   scripts/bench-history.sh --charts   the same on Qt Charts too (the library
#                                       not chosen: installs qt6-charts-dev,
#                                       builds with QUORVIN_BENCH_QTCHARTS=ON)
#
# Builds into build/ (configured by scripts/build.sh when it does not exist).
# Needs Xvfb (Debian's xvfb); installs it when run as root.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
charts=0
long=1
[ "${1:-}" = "--charts" ] && charts=1
[ "${1:-}" = "--week" ] && long=0

"$top/scripts/setup.sh"
"$top/scripts/setup.sh" xvfb time
targets="bench_history_qcustomplot bench_history_window make_record quorvin-history"
if [ "$charts" -eq 1 ]; then
  "$top/scripts/setup.sh" qt6-charts-dev libqt6opengl6-dev
  cmake -S "$top" -B "$build" -DQUORVIN_BENCH_QTCHARTS=ON >/dev/null
  targets="$targets bench_history_qtcharts"
else
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$top" -B "$build" >/dev/null
fi
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets >/dev/null

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
. "$top/scripts/xvfb.sh"
start_xvfb "$work" 1280x800x24
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/bench_history_qcustomplot"
"$build/bench/bench_history_qcustomplot" --raw
if [ "$charts" -eq 1 ]; then
  "$build/bench/bench_history_qtcharts"
  "$build/bench/bench_history_qtcharts" --raw
fi
[ "$long" -eq 1 ] || exit 0

# The whole record as a picture, as a report script makes it: seconds and
# peak memory.
picture() {  # record, from (date), to (date)
  /usr/bin/time -f '%e s, peak memory %M KB' "$build/quorvin-history" --export-png \
    "$work/picture.png" --from "$2" --to "$3" "$1" 2>&1 >/dev/null | tail -n 1
}
for days in 90 365; do
  record=$work/record$days
  start=2026-01-01
  end=$(date -u -d "$start + $days days" +%F)
  "$build/tests/history/make_record" days "$days" "$record" "${start}T00:00:00" >/dev/null
  echo "$days days ($(du -sh "$record" | cut -f1) of day files):"
  export XDG_CACHE_HOME="$work/cache$days"
  printf '  window, no cache (every day summarised): '
  "$build/bench/bench_history_window" "$record"
  echo "  cache: $(find "$XDG_CACHE_HOME" -name '*.summary' | wc -l) summaries, $(du -sh "$XDG_CACHE_HOME" | cut -f1)"
  printf '  window, with the cache: '
  "$build/bench/bench_history_window" "$record"
  for span in 7 30 90 365; do
    [ "$span" -le "$days" ] || continue
    from=$(date -u -d "$end - $span days" +%F)
    echo "  --export-png of $span days, with the cache: $(picture "$record" "$from" "$end")"
  done
  rm -rf "$XDG_CACHE_HOME"
  echo "  --export-png of $days days, no cache: $(picture "$record" "$start" "$end")"
  rm -rf "$record" "$XDG_CACHE_HOME"
done
