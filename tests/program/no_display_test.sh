#!/bin/sh
# With no display at all, the program answers --help (status 0) and, asked
# to start, says so in one line and ends with status 1; Qt would abort.
#   no_display_test.sh <quorvin>
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/none" "$@"; }
run "$1" --help >"$work/help" 2>&1 || { echo "--help ended with $?"; cat "$work/help"; exit 1; }
grep -q -- --no-record "$work/help" || { echo "--help does not list the options"; exit 1; }
run "$1" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || { echo "with no display: status $status"; cat "$work/err"; exit 1; }
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q 'no display' "$work/err" ||
  { echo "with no display: not one line that says so:"; cat "$work/err"; exit 1; }
echo "--help answers and no display is said in one line, status 1"
