#!/bin/sh
# Calls go down only: app, controller, link; platform under all three; the
# history viewer over the record alone; each
# driver library sees nothing of the program but the driver contract. Every
# include of a project header in a layer's files must name a header of that
# layer or of one below it; the one way up, ControllerWindow, is an
# interface the controller layer owns. The driver libraries share the
# contract and their C boundary (d2xx/Boundary.h), nothing else.
#   check_layers.sh <source tree>
set -eu
cd "$1"
faults=0
check() {  # folder, then the header prefixes it may include
  dir=$1
  shift
  for f in "$dir"/*.cpp "$dir"/*.h "$dir"/*.c; do
    [ -e "$f" ] || continue
    grep -n '^#include "' "$f" | while IFS= read -r line; do
      header=$(printf '%s\n' "$line" | sed 's/.*#include "\([^"]*\)".*/\1/')
      case $header in */*) ;; *) continue ;; esac  # generated, beside the file
      ok=0
      for allowed in "$@"; do
        case $header in "$allowed"*) ok=1 ;; esac
      done
      [ "$ok" -eq 1 ] || echo "$f:${line%%:*}: includes $header"
    done
  done
}
out=$(
  check platform platform/
  check link link/
  check controller controller/ link/ platform/
  check app app/ controller/ link/ platform/
  check history history/ record/
  check d2xx link/D2XX4XE.h
  check d2xx/serial d2xx/serial/ d2xx/Boundary.h link/D2XX4XE.h
  check d2xx/sim d2xx/sim/ d2xx/Boundary.h link/D2XX4XE.h
)
if [ -n "$out" ]; then
  printf 'an include against the layers:\n%s\n' "$out"
  faults=$(printf '%s\n' "$out" | wc -l)
fi
echo "layers: $faults upward or sideways includes"
[ "$faults" -eq 0 ]
