#!/bin/sh
# Another user plants links, in a folder everybody may write (mode 1777, as
# /tmp), at the names of the status files and of the viewer's exports,
# pointing at a victim's files, before the programs start. Neither program
# follows them: the victim's files stay as they were, nothing is made
# beside them, and each file is named on standard error, once however many
# readings fail. Giving a link to another user needs root (CI).
#   planted_links_test.sh <quorvin-sim launcher> <quorvin-history>
set -eu
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to give a link to another user"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 1777 "$work/shared"
mkdir "$work/victim" "$work/record"
victims="thesis.txt .profile report.csv figure.png notes.json .bashrc"
for f in $victims; do echo "the victim's $f" > "$work/victim/$f"; done
plant() {  # target, name: a link owned by nobody
  ln -s "$work/victim/$1" "$work/shared/$2"
  chown -h nobody "$work/shared/$2"
}
# The simulated module's status files, as quorvin-sim names them.
plant thesis.txt quorvin-sim.prom
plant .profile status-sim.json
plant report.csv rows.csv
plant figure.png plot.png
# The list of running modules beside them, and its lock.
plant notes.json modules.json
plant .bashrc .modules.lock
fail() { echo "$1"; cat "$work/out" 2>/dev/null; exit 1; }

export QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_STATE_HOME="$work/state"
# The start, two readings or more, and the stop: each writes both files.
"$1" --status-folder "$work/shared" >"$work/out" 2>&1 &
pid=$!
sleep 5
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "quorvin-sim: exit status $status"
for name in status-sim.json quorvin-sim.prom; do
  said=$(grep -c "$work/shared/$name" "$work/out" || true)
  [ "$said" -eq 1 ] || fail "$name named $said times on standard error, not once"
done

"$2" --export-csv "$work/shared/rows.csv" --export-png "$work/shared/plot.png" "$work/record" \
  >"$work/out" 2>&1 && fail "quorvin-history: exit status 0 for exports it could not write"
for name in rows.csv plot.png; do
  grep -q "$work/shared/$name: .*link owned by user nobody" "$work/out" ||
    fail "quorvin-history did not name $name and why"
done

for f in $victims; do
  [ "$(cat "$work/victim/$f")" = "the victim's $f" ] || fail "the victim's $f was written"
done
[ "$(ls -A "$work/victim" | wc -l)" -eq 6 ] || fail "files made beside the victim's: $(ls -A "$work/victim")"
[ "$(ls -A "$work/shared" | wc -l)" -eq 6 ] || fail "files left in the shared folder: $(ls -A "$work/shared")"
echo "no planted link followed; each file named once"
