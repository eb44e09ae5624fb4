# shellcheck shell=sh
# An X server of a script's own; sourced, not run.
#   start_xvfb WORK SIZE   starts Xvfb (screen SIZE, such as 1024x768x24) with
#                          its files in WORK, waits until it takes clients,
#                          sets xvfb_pid and exports DISPLAY for Qt's xcb
#                          platform; fails, with Xvfb's log, when it does not
#                          start within 10 s.
start_xvfb() {
  # Xvfb picks a free display itself and writes its number once it takes
  # clients. -noreset: without it the server starts over whenever its last
  # client leaves, and a program connecting just then is refused.
  Xvfb -displayfd 3 -noreset -screen 0 "$2" -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
  xvfb_pid=$!
  tries=0
  until [ -s "$1/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "Xvfb did not start:" >&2
      cat "$1/xvfb.log" >&2
      return 1
    fi
    sleep 0.1
  done
  DISPLAY=":$(cat "$1/display")"
  export DISPLAY QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY
}
