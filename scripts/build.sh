#!/bin/sh
# Builds Quorvin: every target, or the targets named.
#   scripts/build.sh [TARGET...]
# The build folder is build/, or the one QUORVIN_BUILD names (every script
# that builds or runs the program takes it from there). A folder without a
# configuration is configured first (RelWithDebInfo); one that has a
# configuration keeps it.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVIN_BUILD:-$top/build}
"$top/scripts/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if [ "$#" -eq 0 ]; then
  cmake --build "$build" -j"$(nproc)"
else
  cmake --build "$build" -j"$(nproc)" --target "$@"
fi
