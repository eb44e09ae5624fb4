#!/bin/sh
# Measures quorvin-history's plot on the week of its goal (two sensors, a
# row every 2 s for 7 days: 302,400 rows) under an X server of its own
# (Xvfb): the time to open it, frames a second while zooming and panning,
# peak memory, and whether a one-row spike shows zoomed out. Each run is a
# process of its own, so that memory is its own.
#
#   scripts/bench-history.sh            QCustomPlot: our plot, and every point
#                                       on QCustomPlot's own sampling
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
[ "${1:-}" = "--charts" ] && charts=1

"$top/scripts/setup.sh"
"$top/scripts/setup.sh" xvfb
targets=bench_history_qcustomplot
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
