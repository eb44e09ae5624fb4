#!/bin/sh
# Runs the real program on the simulated module for a while and reports CPU
# time per wall time, resident memory early and at the end, open file
# descriptors, and the refresh period from the module's transcript.
#   scripts/measure-run.sh [seconds (default 60)] [report file]
# Uses the build in build/ (scripts/build.sh makes it); runs under the
# current display, else on Qt's offscreen platform.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
report=${2:-/dev/stdout}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME"
QUORVIN_SIM_TRANSCRIPT="$work/transcript" "$top/build/quorvin-sim" >"$work/log" 2>&1 &
pid=$!
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
fds() { ls "/proc/$pid/fd" | wc -l; }

sleep 10
rss_early=$(rss_kib); fds_early=$(fds); cpu_early=$(cpu_ticks); t_early=$(date +%s.%N)
sleep $((seconds - 10))
rss_end=$(rss_kib); fds_end=$(fds); cpu_end=$(cpu_ticks); t_end=$(date +%s.%N)
kill "$pid"
wait "$pid" 2>/dev/null || true

awk -v c0="$cpu_early" -v c1="$cpu_end" -v t0="$t_early" -v t1="$t_end" -v hz="$ticks" \
    -v r0="$rss_early" -v r1="$rss_end" -v f0="$fds_early" -v f1="$fds_end" -v s="$seconds" '
  $2 == "*X01\\r" { t[n++] = $1 }
  END {
    for (i = 2; i < n; i++) { d = t[i] - t[i-1]; sum += d; if (d > max) max = d; if (min == "" || d < min) min = d }
    printf "run: %d s on the simulated module\n", s
    printf "cpu: %.3f%% of one core (from 10 s to the end)\n", 100 * (c1 - c0) / hz / (t1 - t0)
    printf "resident memory: %d KiB at 10 s, %d KiB at the end\n", r0, r1
    printf "open file descriptors: %d at 10 s, %d at the end\n", f0, f1
    if (n > 2) printf "refresh period: mean %.1f ms, min %d ms, max %d ms over %d refreshes\n", sum / (n - 2), min, max, n - 2
  }' "$work/transcript" > "$report"
