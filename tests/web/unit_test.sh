#!/bin/sh
# quorvin-web.service as systemd reads it: `systemd-analyze verify` finds
# nothing to say (ExecStart pointed at the built program), and `systemd-analyze
# security` gives it an exposure no higher than the figure docs/web.md
# states. Skips (77) where systemd-analyze is absent.
#   unit_test.sh <configured unit> <built quorvin-web> <docs/web.md>
set -eu
unit=$1 program=$2 doc=$3
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: no systemd-analyze here (Debian's systemd package)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -q '^ExecStart=/[^ ]*/quorvin-web$' "$unit" || { echo "FAIL: ExecStart is not quorvin-web"; exit 1; }
sed "s|^ExecStart=.*|ExecStart=$program|" "$unit" >"$work/quorvin-web.service"
out=$(systemd-analyze verify --man=no "$work/quorvin-web.service" 2>&1) || true
if [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify: $out"
  exit 1
fi
stated=$(sed -n 's/^.*exposure level: \*\*\([0-9.]*\)\*\*.*$/\1/p' "$doc" | head -n 1)
figure=$(systemd-analyze security --offline=true --no-pager "$work/quorvin-web.service" 2>&1 |
  sed -n 's/.*Overall exposure level.*: \([0-9.]*\) .*/\1/p')
echo "quorvin-web.service: exposure ${figure:-unknown} (docs/web.md: ${stated:-none})"
if [ -z "$figure" ] || [ -z "$stated" ] ||
  ! awk -v a="$figure" -v b="$stated" 'BEGIN { exit !(a <= b && b <= 2.0) }'; then
  echo "FAIL: exposure ${figure:-unknown} above the stated ${stated:-none} (at most 2.0)"
  exit 1
fi
echo "1 passed, 0 failed"
