#!/bin/sh
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-sanitize/ and runs it (the day-long soak excepted: it is the
# plain suite's, and ten times slower here; so is the web page's minute of
# 200 viewers, whose figures are the plain build's; so are InfluxDB's
# minute-long outage and 90-day backfill, which wait on the server more than
# they run our code: the writer's outage runs here in its unit tests).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DQUORVIN_SANITIZE=ON >/dev/null
cmake --build "$top/build-sanitize" -j"$(nproc)"
# fontconfig keeps a few caches for the life of the process; they are not ours.
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
# The LD_PRELOAD test puts a plain library in front of the sanitizers' own.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$top/build-sanitize"
ctest --output-on-failure -j"$(nproc)" -LE "soak|web-load|influx_long"
