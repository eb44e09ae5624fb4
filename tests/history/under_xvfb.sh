#!/bin/sh
# Runs a test program under an X server of its own (Xvfb), on Qt's xcb
# platform, and stops the server after it.
#   under_xvfb.sh PROGRAM [ARGUMENT...]
# Exits 77 (ctest: skipped) with the reason when Xvfb is not installed.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "skipped: Xvfb is not installed (Debian package xvfb)"
  exit 77
fi
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
. "$top/scripts/xvfb.sh"
start_xvfb "$work" 1280x800x24
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
status=0
"$@" || status=$?
exit "$status"
