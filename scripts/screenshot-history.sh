#!/bin/sh
# Takes docs/history.md's picture of quorvin-history again: its first view of
# the tests' hour (two sensors, a set-point step at 08:20, the bridge pulled
# out from 08:35 to 08:40) in the window under an X server of its own (Xvfb,
# no window manager), the pointer on the plot for the readout, into
# docs/screenshot-history.png.
#   scripts/screenshot-history.sh
# Builds build/ first (quorvin-history and make_record), unless
# QUORVIN_BUILD names a build folder to use as it is. Installs the X tools
# it needs when run as root.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${QUORVIN_BUILD:-}" ]; then
  build=$QUORVIN_BUILD
else
  "$top/scripts/setup.sh"
  [ -f "$top/build/CMakeCache.txt" ] || cmake -S "$top" -B "$top/build" >/dev/null
  cmake --build "$top/build" -j"$(nproc)" --target quorvin-history make_record >/dev/null
  build=$top/build
fi
"$top/scripts/setup.sh" xvfb xdotool x11-apps imagemagick fonts-liberation

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

. "$top/scripts/xvfb.sh"
start_xvfb "$work" 1280x800x24 || exit 1
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" TZ=Europe/Berlin
. "$top/scripts/checks.sh"

"$build/tests/history/make_record" hour "$work/record" 2026-10-25T08:00:00 >"$work/marks"
"$build/quorvin-history" "$work/record" \
  >"$work/app.log" 2>&1 &
app_pid=$!

w=""
for _ in $(seq 100); do
  w=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -n 1 || true)
  [ -n "$w" ] && break
  sleep 0.2
done
check "the window shows" test -n "$w"
if [ -n "$w" ]; then
  xdotool windowsize "$w" 1000 560
  sleep 0.5
  # The pointer a little after the set-point step, for the readout.
  xdotool mousemove --window "$w" 395 260
  sleep 1
  xwd -silent -id "$w" | convert xwd:- -strip -define png:exclude-chunks=date,time "png:$work/history.png"
  check "the picture was taken" test -s "$work/history.png"
  [ "$failed" -eq 0 ] && cp "$work/history.png" "$top/docs/screenshot-history.png"
fi
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
checks_summary
