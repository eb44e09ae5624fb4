#!/bin/sh
# Takes the window's pictures (README.md, docs/window.md) again, on the
# simulated module under an X server of its own (Xvfb, no window manager, so
# the pictures show the client area without a frame), and checks what each
# state shows:
#   docs/screenshot-single.png      one sensor, reading
#   docs/screenshot-dual.png        two sensors, the window widened to 420
#   docs/screenshot-absent-box.png  no module: the box that comes first
#   docs/screenshot-absent.png      then demo mode
#   docs/screenshot-silent-box.png  a module that does not answer: its box
#   docs/screenshot-silent.png      then the window with +++.+
#   docs/screenshot-alarm.png       active alarms, in the title (framed by
#                                   a window manager, openbox, so that the
#                                   title shows)
#   docs/screenshot-alarms-dialog.png  the Alarms dialog (Ctrl+L)
#   docs/screenshot-two-modules.png    two named modules started together,
#                                   side by side, each naming itself at
#                                   its foot (openbox, the screen's middle)
#   docs/screenshot-programs-dialog.png  the Programs dialog (Ctrl+P)
#                                   during a program's ramp
# A picture is replaced only when its state checked out. Ends with
# "N passed, M failed" and fails when any check did.
#   scripts/screenshots.sh
# Brings the program and the simulated module's library up to date first
# (scripts/build.sh: in build/, or the folder QUORVIN_BUILD names). Installs
# the X tools it needs when run as root; otherwise names the apt-get line and
# stops.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/program.sh"
program_build
"$top/scripts/build.sh" quorvinctl >/dev/null
quorvinctl=${QUORVIN_BUILD:-$top/build}/quorvinctl/quorvinctl

"$top/scripts/setup.sh" xvfb xdotool x11-apps imagemagick fonts-liberation openbox

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  program_stop 5 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

. "$top/scripts/xvfb.sh"
start_xvfb "$work" 1024x768x24 || exit 1

. "$top/scripts/checks.sh"

# Prints "id<TAB>name" for each visible top-level window of the program.
windows() {
  for w in $(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null || true); do
    printf '%s\t%s\n' "$w" "$(xdotool getwindowname "$w" 2>/dev/null || true)"
  done
}

# Prints the id of the program's visible window whose name matches the
# extended regular expression $1, waiting up to 20 s; prints nothing when
# none came.
window_named() {
  for _ in $(seq 100); do
    w=$(windows | awk -F '\t' -v re="$1" '$2 ~ re { print $1; exit }')
    [ -n "$w" ] && { echo "$w"; return; }
    sleep 0.2
  done
}

size_of() { xdotool getwindowgeometry --shell "$1" | awk -F= '/^WIDTH/ {w=$2} /^HEIGHT/ {h=$2} END {print w "x" h}'; }

# Grabs the window into $work/$2.png; the PNG carries no time stamp, so an
# unchanged picture gives an unchanged file.
grab() {
  sleep 0.5  # the window's first paint after it is mapped
  xwd -silent -id "$1" | convert xwd:- -strip -define png:exclude-chunks=date,time "png:$work/$2.png"
}

start() {  # start QUORVIN_SIM: with settings of its own ($work/config), none by default
  program_start "$work" env XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/no-system-config" \
    XDG_STATE_HOME="$work/state" \
    QUORVIN_SIM="$1" "$program_sim"
}

keep() {  # keep NAME...: into docs/, when every check of the state passed
  if [ "$failed" -eq "$failed_before" ]; then
    for name in "$@"; do cp "$work/$name.png" "$top/docs/screenshot-$name.png"; done
  else
    echo "     (docs/ pictures of this state left as they were; the program said:)"
    sed 's/^/     | /' "$work/program.log"
  fi
}

# The caption: "Quorvin", four blanks, and the module's description (mawk,
# Debian's awk, has no {4}).
main_title='^Quorvin    '

# A module that reads (LABEL, QUORVIN_SIM, the window's size, the picture's
# name): the window is shown after the first reading, and the first snapshot
# marks the end of the start-up (limits read, set point sent).
reading() {
  failed_before=$failed
  start "$2"
  w=$(window_named "$main_title")
  check "$1: the main window shows" test -n "$w"
  if [ -n "$w" ]; then
    check "$1: a refresh wrote the snapshot" program_picture
    check "$1: the window is $3" test "$(size_of "$w")" = "$3"
    check "$1: not in demo mode" sh -c "! xdotool getwindowname $w | grep -q 'DEMO MODE'"
    grab "$w" "$4"
  fi
  check "$1: SIGTERM ends the program with code 0" program_stop
  keep "$4"
}
reading "one sensor" "" 317x94 single
# Two sensors: the window widens to show both.
reading "two sensors" dual 420x94 dual

# No module: the box comes first, with no main window on the screen; the
# window shows once it is closed.
failed_before=$failed
start absent
box=$(window_named '^Quorvin$')
check "no module: the not-found box shows" test -n "$box"
check "no module: no main window behind the box" test -z "$(windows | awk -F '\t' -v re="$main_title" '$2 ~ re')"
if [ -n "$box" ]; then
  grab "$box" absent-box
  xdotool windowfocus "$box" key Return
fi
w=$(window_named "$main_title")
check "no module: after the box, the window in demo mode" \
  sh -c "[ -n '$w' ] && xdotool getwindowname $w | grep -q 'DEMO MODE'"
if [ -n "$w" ]; then
  check "no module: the window is 317x94" test "$(size_of "$w")" = 317x94
  grab "$w" absent
fi
check "no module: SIGTERM ends the program with code 0" program_stop
check "no module: no snapshot written" test ! -e "$work/data/$program_picture_file"
keep absent-box absent

# A module that does not answer: the window, then the information box over it.
failed_before=$failed
start silent
box=$(window_named '^Information$')
check "not responding: the information box shows" test -n "$box"
if [ -n "$box" ]; then
  grab "$box" silent-box
  xdotool windowfocus "$box" key Return
  for _ in $(seq 50); do
    [ -z "$(windows | awk -F '\t' '$2 == "Information"')" ] && break
    sleep 0.1
  done
fi
w=$(window_named "$main_title")
check "not responding: the main window shows, not in demo mode" \
  sh -c "[ -n '$w' ] && ! xdotool getwindowname $w | grep -q 'DEMO MODE'"
if [ -n "$w" ]; then
  check "not responding: the box is closed" test -z "$(windows | awk -F '\t' '$2 == "Information"')"
  grab "$w" silent
fi
check "not responding: SIGTERM ends the program with code 0" program_stop
keep silent-box silent

# An alarm: the bridge out from 3 s to 23 s with the module-lost alarm told
# after 10 s. The title names both alarms once the module is back; the
# picture stays the window's client area, as without alarms.
failed_before=$failed
mkdir -p "$work/config/quorvin"
printf '[alarms]\nenabled=true\nlost_after_s=10\nnotify=false\n' >"$work/config/quorvin/quorvin.conf"
openbox >/dev/null 2>&1 &
wm_pid=$!
start unplug=3,replug=20
w=$(window_named "$main_title")
check "alarm: the main window shows" test -n "$w"
if [ -n "$w" ]; then
  for _ in $(seq 300); do
    xdotool getwindowname "$w" | grep -q '^ALARM: Press Set: module back; Module lost' && break
    sleep 0.1
  done
  check "alarm: the title names Press Set first, then the lost module" \
    sh -c "xdotool getwindowname $w | grep -q '^ALARM: Press Set: module back; Module lost'"
  check "alarm: the picture is the client area only" \
    sh -c "[ \"\$(identify -format %wx%h '$work/data/$program_picture_file')\" = 317x94 ]"
  # The window manager's frame holds the title: the top window below the
  # root that holds the program's window.
  frame=$w
  root=$(xwininfo -root | awk '/Window id/ { print $4; exit }')
  while parent=$(xwininfo -tree -id "$frame" | awk '/Parent window id/ { print $4 }') &&
    [ -n "$parent" ] && [ "$parent" != "$root" ]; do
    frame=$parent
  done
  sleep 0.5
  xwd -silent -id "$frame" | convert xwd:- -strip -define png:exclude-chunks=date,time "png:$work/alarm.png"
  xdotool windowactivate --sync "$w" key ctrl+l
  dialog=$(window_named '^Quorvin Alarms$')
  check "alarm: Ctrl+L opens the Alarms dialog" test -n "$dialog"
  [ -n "$dialog" ] && grab "$dialog" alarms-dialog
fi
check "alarm: the window's foot names the alarms in red" \
  sh -c "convert '$work/data/$program_picture_file' -crop 200x12+40+80 -fuzz 30% -fill black \
    -opaque red -fill white +opaque black -format %[fx:mean] info: | awk '{ exit !(\$1 < 0.99) }'"
check "alarm: SIGTERM ends the program with code 0" program_stop
keep alarm alarms-dialog

# Two named modules started together: apart, not on top of each other,
# each naming itself at its foot.
failed_before=$failed
printf '[module.bath]\nport=1-1.2\n[module.oven]\nport=1-1.3\n' >"$work/config/quorvin/quorvin.conf"
rm -rf "$work/data" "$work/runtime"
mkdir -p "$work/data"
mkdir -m 700 "$work/runtime"
two=""
for m in bath oven; do
  (
    export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
      XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/no-system-config" \
      XDG_STATE_HOME="$work/state" QUORVIN_SIM="port=1-1.2,temp=25; port=1-1.3,heatcool,temp=60"
    exec "$program_sim" --module "$m"
  ) >"$work/$m.log" 2>&1 &
  two="$two $!"
done
named() { xdotool search --onlyvisible --name "\\($1, simulated\\)\$" 2>/dev/null | head -n 1; }
for _ in $(seq 100); do
  [ -n "$(named bath)" ] && [ -n "$(named oven)" ] && break
  sleep 0.2
done
bath=$(named bath)
oven=$(named oven)
check "two modules: both windows show" test -n "$bath" -a -n "$oven"
if [ -n "$bath" ] && [ -n "$oven" ]; then
  sleep 1
  # x y width height of a window's frame (the client area's, less the frame).
  box() { xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/ {x=$2} /^Y=/ {y=$2} /^WIDTH/ {w=$2} /^HEIGHT/ {h=$2} END {print x, y, w, h}'; }
  set -- $(box "$bath") $(box "$oven")
  check "two modules: apart, neither over the other" \
    test $(($1 + $3)) -le "$5" -o $(($5 + $7)) -le "$1" -o $(($2 + $4)) -le "$6" -o $(($6 + $8)) -le "$2"
  for m in bath oven; do
    for _ in $(seq 100); do
      [ -s "$work/data/Webpict-sim-$m.jpg" ] && break
      sleep 0.2
    done
    check "two modules: $m's picture is written" test -s "$work/data/Webpict-sim-$m.jpg"
  done
  left=$(($1 < $5 ? $1 : $5)); top_=$(($2 < $6 ? $2 : $6))
  right=$(($1 + $3 > $5 + $7 ? $1 + $3 : $5 + $7)); bottom=$(($2 + $4 > $6 + $8 ? $2 + $4 : $6 + $8))
  xwd -silent -root | convert xwd:- \
    -crop "$((right - left + 40))x$((bottom - top_ + 60))+$((left - 20))+$((top_ - 40))" +repage \
    -strip -define png:exclude-chunks=date,time "png:$work/two-modules.png"
fi
for p in $two; do kill -TERM "$p" 2>/dev/null || true; done
for p in $two; do wait "$p" 2>/dev/null || true; done
keep two-modules

# The Programs dialog during a program's ramp: its legend and units clear
# of the lines, its time axis, "Running:" above the program.
failed_before=$failed
printf '[alarms]\nenabled=false\n' >"$work/config/quorvin/quorvin.conf"
mkdir -p "$work/config/quorvin/programs"
printf 'ramp 30.0 at 6.0/min\nhold 30.0 for 10min\nend set 20.0\n' >"$work/config/quorvin/programs/culture.program"
start noise=0,tau=30
w=$(window_named "$main_title")
check "programs: the main window shows" test -n "$w"
if [ -n "$w" ]; then
  program_picture
  XDG_RUNTIME_DIR="$work/runtime" "$quorvinctl" program start culture >/dev/null 2>&1
  sleep 40
  xdotool windowactivate --sync "$w" key ctrl+p
  dialog=$(window_named '^Programs$')
  check "programs: Ctrl+P opens the Programs dialog" test -n "$dialog"
  if [ -n "$dialog" ]; then
    sleep 1.5
    grab "$dialog" programs-dialog
  fi
fi
check "programs: SIGTERM ends the program with code 0" program_stop
kill "$wm_pid" 2>/dev/null || true
keep programs-dialog

checks_summary
