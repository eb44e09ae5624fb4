# shellcheck shell=sh
# Quorvin built, started and stopped by a script or a test; sourced, not run.
#
#   program_build
#       Brings the program and the simulated module's driver library up to
#       date with scripts/build.sh (in build/, or the folder QUORVIN_BUILD
#       names) and sets program_sim to that folder's quorvin-sim. Needs top,
#       the repository's folder.
#   program_start DIR COMMAND...
#       Starts COMMAND (quorvin-sim, or a command that ends by executing it,
#       such as env or chroot) in the background with folders of its own:
#       data DIR/data (where the picture goes) and runtime DIR/runtime (mode
#       0700, as Qt asks), both made afresh. Qt's platform is QT_QPA_PLATFORM
#       when set (start_xvfb sets xcb), else offscreen, so that no window
#       opens on the caller's desktop. Its output goes to DIR/program.log.
#       Sets program_pid: the program itself, as each of these executes the
#       next.
#   program_wait SECONDS COMMAND...
#       Waits until COMMAND succeeds, for up to SECONDS; fails at once when
#       the program has ended, and when the time is up.
#   program_picture [SECONDS]
#       program_wait for quorvin-sim's picture in the data folder (20 s by
#       default).
#   program_picture_file, program_status_file
#       quorvin-sim's picture and status.json in a data folder: the simulated
#       module's own, apart from a real module's.
#   program_stop [SECONDS]
#       Ends the program as the desktop does at log-out: SIGTERM, which
#       closes the window (stop frames included); SIGKILL when it has not
#       ended within SECONDS (15 by default). Sets program_status to its exit
#       status, or to "killed"; succeeds when it ended by itself with code 0,
#       or when no program was started. Safe in an exit trap.
program_pid=""
program_dir=""
program_picture_file=Webpict-sim.jpg
program_status_file=quorvin/sim/status-sim.json
program_status=""

program_build() {
  "$top/scripts/build.sh" quorvin d2xx_sim
  program_sim=${QUORVIN_BUILD:-$top/build}/quorvin-sim
}

program_start() {
  program_dir=$1
  shift
  rm -rf "$program_dir/data" "$program_dir/runtime"
  mkdir -p "$program_dir/data"
  mkdir -m 700 "$program_dir/runtime"
  (
    export XDG_DATA_HOME="$program_dir/data" XDG_RUNTIME_DIR="$program_dir/runtime"
    export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
    exec "$@"
  ) >"$program_dir/program.log" 2>&1 &
  program_pid=$!
}

# True while the program runs. An ended child is a zombie until the shell
# waits for it, and kill -0 still finds a zombie.
program_running() {
  [ -n "$program_pid" ] && [ -r "/proc/$program_pid/stat" ] &&
    [ "$(sed 's/.*) //' "/proc/$program_pid/stat" | cut -d ' ' -f 1)" != Z ]
}

program_wait() {
  tenths=$(($1 * 10))
  shift
  while ! "$@"; do
    program_running || return 1
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}

program_picture() {
  program_wait "${1:-20}" test -s "$program_dir/data/$program_picture_file"
}

program_stop() {
  [ -n "$program_pid" ] || return 0
  kill -TERM "$program_pid" 2>/dev/null || true
  tenths=$((${1:-15} * 10))
  while program_running && [ "$tenths" -gt 0 ]; do
    tenths=$((tenths - 1))
    sleep 0.1
  done
  killed=no
  if program_running; then
    kill -KILL "$program_pid" 2>/dev/null || true
    killed=yes
  fi
  program_status=0
  wait "$program_pid" 2>/dev/null || program_status=$?
  [ "$killed" = no ] || program_status=killed
  program_pid=""
  [ "$program_status" = 0 ]
}
