#!/bin/sh
# Runs the real program on the simulated module, start-up included, on an X
# display of its own (Xvfb), for a while and reports: CPU time per wall time
# (the whole run, the start-up, the steady refresh), resident memory after
# the start-up, at 10 s and at the end with its peak, open file descriptors,
# the start-up's length and the refresh period from the module's transcript,
# and whether the stop frames went out when the run was ended with SIGTERM.
#   scripts/measure-run.sh [seconds (default 60, at least 15)] [report file]
#                          [-- program options (--no-record, ...)]
# The report goes to the file, or to stdout. The program and the simulated
# driver library are brought up to date first (scripts/build.sh: in build/,
# or the folder QUORVIN_BUILD names). Xvfb comes from Debian's xvfb package: when it is missing it is
# installed with apt-get as root; otherwise the script names the command to
# run, and stops. Takes `seconds` plus a few more.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
report=""
if [ $# -gt 0 ] && [ "$1" != "--" ]; then seconds=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != "--" ]; then report=$1; shift; fi
[ "${1:-}" = "--" ] && shift
. "$top/scripts/program.sh"

case "$seconds" in
  '' | *[!0-9]*) echo "measure-run: seconds must be a whole number" >&2; exit 2 ;;
esac
if [ "$seconds" -lt 15 ]; then
  echo "measure-run: a run of at least 15 s is needed for the steady figures" >&2
  exit 2
fi
# Never a stale program: the measured binary is the tree's.
program_build >/dev/null

"$top/scripts/setup.sh" xvfb >&2

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  program_stop 5 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

. "$top/scripts/xvfb.sh"
start_xvfb "$work" 1280x1024x24 || exit 1

now() { date +%s.%N; }
t_start=$(now)
program_start "$work" env QUORVIN_SIM_TRANSCRIPT="$work/transcript" "$program_sim" "$@"
pid=$program_pid
ticks=$(getconf CLK_TCK)

# quorvin-sim execs the program, so the process keeps this id.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
status_kib() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$pid/status"; }
fds() { find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 | wc -l; }
# CPU ticks, resident KiB, descriptors and the time, on one line.
sample() { echo "$(cpu_ticks) $(status_kib VmRSS) $(fds) $(now)"; }
# Sleeps until `s` seconds after the start.
until_s() { sleep "$(awk -v a="$t_start" -v b="$(now)" -v s="$1" 'BEGIN {d = a + s - b; print (d > 0 ? d : 0)}')"; }

until_s 3
read -r cpu_startup rss_startup fds_startup t_startup <<EOF
$(sample)
EOF
until_s 10
read -r cpu_early rss_early fds_early t_early <<EOF
$(sample)
EOF
until_s "$seconds"
read -r cpu_end rss_end fds_end t_end <<EOF
$(sample)
EOF
hwm_end=$(status_kib VmHWM)

# SIGTERM closes the window as the close box does: the stop frames go out.
program_stop 5 || true
exit_status=$program_status
picture="$work/data/$program_picture_file"
picture_bytes=$([ -f "$picture" ] && wc -c <"$picture" || echo 0)

[ -z "$report" ] || exec >"$report"
awk -v s="$seconds" -v hz="$ticks" -v t0="$t_start" \
    -v c1="$cpu_startup" -v r1="$rss_startup" -v f1="$fds_startup" -v t1="$t_startup" \
    -v c2="$cpu_early" -v r2="$rss_early" -v f2="$fds_early" -v t2="$t_early" \
    -v c3="$cpu_end" -v r3="$rss_end" -v f3="$fds_end" -v t3="$t_end" -v hwm="$hwm_end" \
    -v exit_status="$exit_status" -v picture="$picture_bytes" -v picture_name="$program_picture_file" \
    -v command="scripts/measure-run.sh $*" \
    -v commit="$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)" \
    -v when="$(date -u +%Y-%m-%dT%H:%MZ)" -v cores="$(nproc)" -v kernel="$(uname -sr)" \
    -v cpu="$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)" '
  { frame[n] = $2; at[n++] = $1 }
  $2 == "*X01\\r" { x[nx++] = $1 }
  $2 ~ /^\*P0[12]/ { setpoint = $1 }
  END {
    printf "Quorvin on the simulated module under Xvfb, %d s from the launch (start-up included)\n", s
    printf "command: %s (commit %s)\n", command, commit
    printf "run: %s, %s, %d cores, %s\n", when, kernel, cores, cpu
    printf "cpu, whole run: %.3f%% of one core (%.2f s of CPU in %.1f s)\n", \
      100 * c3 / hz / (t3 - t0), c3 / hz, t3 - t0
    printf "cpu, start-up (first 3 s): %.2f s of CPU\n", c1 / hz
    printf "cpu, steady (10 s to the end): %.3f%% of one core\n", 100 * (c3 - c2) / hz / (t3 - t2)
    printf "resident memory: %d KiB after the start-up (3 s), %d KiB at 10 s, %d KiB at the end, peak %d KiB\n", r1, r2, r3, hwm
    printf "open file descriptors: %d after the start-up, %d at 10 s, %d at the end\n", f1, f2, f3
    # The transcript: ms since the open. The start-up reads once ("*X01"),
    # then sends the set point; the refreshes follow.
    if (nx > 0 && setpoint != "") printf "start-up: open to set point sent %d ms, to the first refresh %d ms\n", setpoint, (nx > 1 ? x[1] : -1)
    for (i = 2; i < nx; i++) {
      d = x[i] - x[i-1]; sum += d
      if (max == "" || d > max) max = d
      if (min == "" || d < min) min = d
    }
    if (nx > 2) printf "refresh period: mean %.1f ms, min %d ms, max %d ms over %d periods\n", sum / (nx - 2), min, max, nx - 2
    else print "refresh period: fewer than three refreshes"
    stopped = n >= 2 && frame[n-2] == "*Z02\\r" && frame[n-1] == "#Z02\\r"
    printf "end: SIGTERM, exit status %s, stop frames %s\n", exit_status, stopped ? "sent last" : "NOT the last frames"
    printf "snapshot: %s, %d bytes at the end\n", picture_name, picture
  }' "$work/transcript"
