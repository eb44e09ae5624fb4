#!/bin/sh
# Builds Quorvin and starts it on the simulated controller module.
# QUORVIN_SIM picks the module's behaviour (see the README).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: running on Qt's offscreen platform (stop it with Ctrl-C)."
  export QT_QPA_PLATFORM=offscreen
fi
exec "$top/build/quorvin-sim"
