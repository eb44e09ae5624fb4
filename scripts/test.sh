#!/bin/sh
# Builds Quorvin and runs the whole test suite (in build/, or the build
# folder QUORVIN_BUILD names).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
cd "${QUORVIN_BUILD:-$top/build}"
ctest --output-on-failure -j"$(nproc)"
