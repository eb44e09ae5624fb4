#!/bin/sh
# The program reaches the driver only through the shared library's ten
# functions: a library put in front with LD_PRELOAD sees every call, and
# every frame the simulated module received went through it. Ending the
# process with SIGTERM closes the window properly: the stop frames go last.
#   preload_test.sh <quorvin-sim launcher> <spy library>
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Folders of its own: a program saved in the user's state (a run by hand)
# would be resumed or aborted, and say so in a box.
export QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$work" XDG_STATE_HOME="$work/state" \
       XDG_CONFIG_HOME="$work/config" QUORVIN_SPY_LOG="$work/spy"
QUORVIN_SIM_TRANSCRIPT="$work/transcript" LD_PRELOAD="$2" "$1" >"$work/out" 2>&1 &
pid=$!
sleep 4
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$work/out"; exit 1; }

for f in FT_ListDevices FT_OpenEx FT_SetFlowControl FT_SetDataCharacteristics FT_SetBaudRate \
         FT_Purge FT_SetTimeouts FT_GetQueueStatus FT_Write FT_Read; do
  grep -q "^$f\$\|^$f " "$work/spy" || { echo "the spy never saw $f"; exit 1; }
done
sed -n 's/^FT_Write //p' "$work/spy" > "$work/written"
cut -d' ' -f2- "$work/transcript" > "$work/received"
diff "$work/written" "$work/received" || { echo "frames differ"; exit 1; }
tail -n 2 "$work/received" | tr '\n' ' ' | grep -qx '\*Z02\\r #Z02\\r ' ||
  { echo "the stop frames did not go last"; tail -n 3 "$work/received"; exit 1; }
echo "spy saw $(wc -l < "$work/spy") driver calls; $(wc -l < "$work/received") frames, stop last"
