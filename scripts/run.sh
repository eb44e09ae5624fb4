#!/bin/sh
# Builds the program and the simulated module's driver library (nothing
# else), and starts Quorvin on the simulated controller module.
# QUORVIN_SIM picks the module's behaviour (see docs/simulated-module.md); QUORVIN_BUILD
# the build folder, as for scripts/build.sh.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/program.sh"
program_build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: running on Qt's offscreen platform (stop it with Ctrl-C)."
  export QT_QPA_PLATFORM=offscreen
fi
exec "$program_sim"
