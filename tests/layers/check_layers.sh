#!/bin/sh
# Calls go down only. From the top: app (main(), the program object, the
# window and its dialogs) over the outputs (picture, record rows, status
# files, set point kept) and the notifications; the outputs over the front
# panel, the options, the alarms and the record; the panel over the
# controller, the controller over the link; platform under all of them. The
# alarms hear only the controller's events (the seam's header), the
# notifications only the alarms; the options read the record's paths; the
# record (Qt Core only) uses none of the program; the history viewer sees
# the record alone; each driver library sees nothing of the program but the
# driver contract. Every include of a project header in a folder's files
# must name a header of that folder or of one allowed below it; the one way
# up, the controller's listeners, is an interface the controller owns. The
# driver libraries share the contract and the files in d2xx/ itself (the
# drivers' interface, entry points, checks and C boundary), nothing else.
# The record and the alarms share the platform's texts of numbers and times
# (Qt Core only); the record's summaries are replaced whole as the
# program's other files are, and its one writer holds the platform's file
# lock. The control socket's server sees only the
# platform and asks the program through its own interface; quorvinctl sees
# the socket's protocol and paths, and the durations' grammar and the program files' reader (a check that needs
# no running program), alone (the
# web program the protocol and paths alone). A
# module's session (the one queue of its Sets) sits over its front panel,
# under the program. MQTT's settings, topics and client (Qt Core and the
# platform's texts) know nothing of the program; the program wires them. InfluxDB's settings,
# line protocol, spool and writer know the record's format alone (its rows
# are what they write), and the history viewer uses them to export the
# record as points.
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
  check record record/ platform/Texts.h platform/AtomicFile.h platform/FileLock.h
  check panel panel/ controller/ link/ platform/
  check options options/ record/ platform/
  check alarms alarms/ controller/Events.h platform/Texts.h
  check notify notify/ alarms/ platform/Texts.h
  check outputs outputs/ panel/ controller/ link/ platform/ record/ options/ alarms/
  check mqtt mqtt/ platform/Texts.h platform/SecretFile.h
  check influx influx/ platform/SecretFile.h record/RecordFormat.h record/SensorState.h
  check session session/ programs/ mqtt/ influx/ outputs/ options/ alarms/ panel/ controller/ link/ platform/ record/ controlsocket/
  check app app/ session/ programs/ mqtt/ influx/ outputs/ notify/ options/ alarms/ panel/ controller/ link/ platform/ record/ controlsocket/
  check programs programs/ controller/ alarms/AlarmSettings.h platform/
  check history history/ influx/ record/ platform/AtomicFile.h platform/ModuleName.h
  check controlsocket controlsocket/ platform/
  check quorvinctl quorvinctl/ controlsocket/Protocol.h controlsocket/SocketPaths.h platform/Durations.h programs/ProgramFile.h programs/Plan.h
  check web web/ controlsocket/Protocol.h controlsocket/SocketPaths.h
  shared="d2xx/Boundary.h d2xx/Contract.h d2xx/Driver.h d2xx/OpenFailure.h link/D2XX4XE.h"
  # shellcheck disable=SC2086
  check d2xx $shared
  # shellcheck disable=SC2086
  check d2xx/serial d2xx/serial/ $shared
  # shellcheck disable=SC2086
  check d2xx/sim d2xx/sim/ $shared
)
if [ -n "$out" ]; then
  printf 'an include against the layers:\n%s\n' "$out"
  faults=$(printf '%s\n' "$out" | wc -l)
fi
echo "layers: $faults upward or sideways includes"
[ "$faults" -eq 0 ]
