#!/bin/sh
# Installs the Debian packages that building and testing Quorvin need, when
# any is missing: with apt-get as root, otherwise it names the command to run
# and fails.
#   scripts/setup.sh              the packages of the build and the tests
#   scripts/setup.sh PACKAGE...   these packages instead (a script's extras)
set -eu

PACKAGES="build-essential cmake pkg-config qt6-base-dev libjpeg-dev libserialport-dev \
libgtest-dev libbenchmark-dev fonts-liberation fontconfig desktop-file-utils man-db appstream"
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
else
  echo "Missing Debian packages. Install them with:"
  echo "  sudo apt-get install -y$missing"
  exit 1
fi
