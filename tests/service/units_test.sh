#!/bin/sh
# The systemd units as systemd itself reads them: `systemd-analyze verify`
# finds nothing to say of either (the template as an instance), with
# ExecStart pointed at the built program, and `systemd-analyze security`
# gives each an exposure no higher than the figure docs/service.md states.
# Skips (77) where systemd-analyze is absent.
#   units_test.sh <folder of the configured units> <built quorvin> <docs/service.md>
set -eu
units=$1 program=$2 doc=$3
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: no systemd-analyze here (Debian's systemd package)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
faults=0
fail() { echo "FAIL: $*"; faults=$((faults + 1)); }

# The copies systemd reads: the built program in place of the installed one.
for unit in quorvin.service quorvin@.service; do
  grep -q '^ExecStart=/[^ ]*/quorvin --service' "$units/$unit" ||
    fail "$unit: ExecStart does not run quorvin --service"
done
sed "s|^ExecStart=/[^ ]*/quorvin |ExecStart=$program |" "$units/quorvin.service" >"$work/quorvin.service"
sed "s|^ExecStart=/[^ ]*/quorvin |ExecStart=$program |" "$units/quorvin@.service" >"$work/quorvin@bath.service"

# Manual pages are checked by the manual pages' own test, where they are
# built rather than installed.
if out=$(systemd-analyze verify --man=no "$work/quorvin.service" "$work/quorvin@bath.service" 2>&1) &&
  [ -z "$out" ]; then
  echo "systemd-analyze verify: nothing to say of quorvin.service and quorvin@bath.service"
else
  fail "systemd-analyze verify:"
  printf '%s\n' "$out"
fi

# The figure the documentation states ("Exposure: 0.6 SAFE").
stated=$(sed -n 's/^.*exposure level: \*\*\([0-9.]*\)\*\*.*$/\1/p' "$doc" | head -n 1)
[ -n "$stated" ] || fail "$doc states no exposure level"
for unit in quorvin.service quorvin@bath.service; do
  line=$(systemd-analyze security --offline=true --no-pager "$work/$unit" 2>&1 |
    grep 'Overall exposure level' || true)
  figure=$(printf '%s\n' "$line" | sed -n 's/.*: \([0-9.]*\) .*/\1/p')
  echo "$unit: exposure ${figure:-unknown} (docs/service.md: ${stated:-none})"
  if [ -z "$figure" ] || [ -z "$stated" ] ||
    ! awk -v a="$figure" -v b="$stated" 'BEGIN { exit !(a <= b) }'; then
    fail "$unit: exposure ${figure:-unknown} above the stated ${stated:-none}"
  fi
done

# The MQTT drop-in (packaging/systemd/mqtt-network.conf, beside the docs):
# read with the unit, it still verifies, and gives the network back.
dropin=$(dirname "$doc")/../packaging/systemd/mqtt-network.conf
mkdir -p "$work/net/quorvin.service.d"
cp "$work/quorvin.service" "$work/net/quorvin.service"
cp "$dropin" "$work/net/quorvin.service.d/"
if out=$(cd "$work/net" && systemd-analyze verify --man=no ./quorvin.service 2>&1) && [ -z "$out" ]; then
  echo "systemd-analyze verify: nothing to say of quorvin.service with the MQTT drop-in"
else
  fail "systemd-analyze verify with the MQTT drop-in: $out"
fi
(cd "$work/net" && systemd-analyze security --offline=true --no-pager ./quorvin.service 2>&1) |
  grep -q "PrivateNetwork=.*has access to the host's network" ||
  fail "the MQTT drop-in does not give the network back"
echo "units: $faults faults"
[ "$faults" -eq 0 ]
