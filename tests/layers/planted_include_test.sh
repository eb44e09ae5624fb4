#!/bin/sh
# The layers check fails on an include against the direction: a copy of the
# program's folders with the controller including the window's header, and
# the alarms including an output's, is refused, naming both lines.
#   planted_include_test.sh <check_layers.sh> <source tree>
set -eu
check=$1
tree=$2
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
for dir in platform link controller record panel options alarms notify outputs app history d2xx; do
  mkdir -p "$copy/$dir"
  (cd "$tree" && find "$dir" \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -exec cp --parents {} "$copy" \;)
done
# The copy as it stands passes.
sh "$check" "$copy" >/dev/null
printf '#include "app/MainWindow.h"\n' >>"$copy/controller/Events.h"
printf '#include "outputs/Recorder.h"\n' >>"$copy/alarms/AlarmFeed.cpp"
if out=$(sh "$check" "$copy"); then
  echo "the layers check passed a tree with two upward includes"
  exit 1
fi
printf '%s\n' "$out"
printf '%s\n' "$out" | grep -q 'controller/Events.h:.*includes app/MainWindow.h'
printf '%s\n' "$out" | grep -q 'alarms/AlarmFeed.cpp:.*includes outputs/Recorder.h'
printf '%s\n' "$out" | grep -q 'layers: 2 upward or sideways includes'
