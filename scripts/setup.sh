#!/bin/sh
# Installs the Debian packages that building and testing Quorvin need, when
# any is missing: with apt-get as root, otherwise it names the command to run
# and fails.
#   scripts/setup.sh              the packages of the build and the tests
#                                 (debian/control's Build-Depends)
#   scripts/setup.sh PACKAGE...   these packages instead (a script's extras)
set -eu

# The build and test dependencies are debian/control's Build-Depends, the
# one list of them (less debhelper, which only the package build needs).
top=$(cd "$(dirname "$0")/.." && pwd)
PACKAGES=$(sed -n '/^Build-Depends:/,/^[A-Z][A-Za-z-]*:/{/^Build-Depends:/{s/^Build-Depends://;p;d};/^[A-Z][A-Za-z-]*:/d;p}' \
  "$top/debian/control" | tr ',' '\n' | sed 's/([^)]*)//g; s/<[^>]*>//g; s/\[[^]]*\]//g; s/[[:space:]]//g' |
  grep -v -e '^$' -e '^debhelper-compat$' | tr '\n' ' ')
[ "$#" -eq 0 ] || PACKAGES="$*"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
  # The MQTT tests start a broker of their own on a loopback port; the
  # package's own service is not left running, nor started at boot, by an
  # install made here.
  # The same for InfluxDB's server, which the InfluxDB tests start on
  # ports of their own.
  for service in mosquitto influxdb; do
    case " $missing " in
      *" $service "*)
        if [ -d /run/systemd/system ]; then
          systemctl disable --now "$service.service" >/dev/null 2>&1 || true
        elif [ -x "/etc/init.d/$service" ]; then
          "/etc/init.d/$service" stop >/dev/null 2>&1 || true
          update-rc.d "$service" disable >/dev/null 2>&1 || true
        fi
        ;;
    esac
  done
else
  echo "Missing Debian packages. Install them with:"
  echo "  sudo apt-get install -y$missing"
  exit 1
fi
