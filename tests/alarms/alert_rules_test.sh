#!/bin/sh
# The alert rules on quorvin_alarm_active (docs/alarms/quorvin-alarms.rules.yml,
# which docs/alarms.md links and the package installs) pass Prometheus' own
# checks and its rule unit test, and the Alertmanager example its check.
# promtool and amtool come from Debian's prometheus and
# prometheus-alertmanager packages: from PATH when installed, otherwise
# fetched with apt-get download and unpacked into the build tree (nothing is
# installed, no daemon starts). Exits 77 (skipped) when neither works.
#   alert_rules_test.sh <docs/alarms folder> <build folder>
set -eu
docs=$1
tools=$2/debian-tools
find_tool() {  # name: prints its path, or nothing
  command -v "$1" 2>/dev/null || { [ -x "$tools/usr/bin/$1" ] && echo "$tools/usr/bin/$1"; } || true
}
if [ -z "$(find_tool promtool)" ] || [ -z "$(find_tool amtool)" ]; then
  mkdir -p "$tools"
  (cd "$tools" && apt-get download prometheus prometheus-alertmanager >download.log 2>&1 &&
    for deb in ./*.deb; do dpkg-deb -x "$deb" .; done) || true
fi
promtool=$(find_tool promtool)
amtool=$(find_tool amtool)
if [ -z "$promtool" ] || [ -z "$amtool" ]; then
  echo "SKIP: promtool or amtool not installed and apt-get download failed ($tools/download.log)"
  exit 77
fi
cd "$docs"
"$promtool" check rules quorvin-alarms.rules.yml
"$promtool" test rules quorvin-alarms.test.yml
"$amtool" check-config alertmanager.yml
