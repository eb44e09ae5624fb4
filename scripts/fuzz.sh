#!/bin/sh
# Builds the fuzz targets (clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each in turn.
#
#   scripts/fuzz.sh [seconds]   each target for that many seconds (default 60),
#                               on a corpus kept in build-fuzz/corpus/ that
#                               starts from the seeds in fuzz/corpus/ and grows
#                               from run to run
#   scripts/fuzz.sh --ci        each target for 5 seconds on a fresh copy of
#                               the seeds
#
# The repository is never written to: corpora, findings and logs go under
# build-fuzz/. One line per target (runs, coverage, time), then
# "N passed, M failed" (scripts/checks.sh); the exit status is non-zero when any target found
# something (a violated property, a sanitizer report, a crash, a leak or a
# hang), and the input that did it is kept in build-fuzz/findings/<target>/.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"
targets="fuzz_conversions fuzz_replies fuzz_set_command fuzz_record_reader fuzz_set_point_text
fuzz_program_file fuzz_control_socket_lines fuzz_mqtt_command fuzz_settings_editor"

usage() {
  echo "usage: scripts/fuzz.sh [seconds per target] | --ci" >&2
  exit 2
}

ci=0
seconds=60
case "${1:-}" in
  "") ;;
  --ci) ci=1; seconds=5 ;;
  *[!0-9]*) usage ;;
  *) seconds=$1 ;;
esac
[ "$#" -le 1 ] || usage
[ "$seconds" -gt 0 ] || usage

# The packages of the ordinary build, then clang and libFuzzer.
"$top/scripts/setup.sh"
"$top/scripts/setup.sh" clang-14 libclang-rt-14-dev libfuzzer-14-dev

# Everything under test is instrumented for the fuzzer's coverage and the
# sanitizers; the targets add the fuzzer's main when they link.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -DQUORVIN_FUZZ=ON -DBUILD_TESTING=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets >/dev/null

. "$top/scripts/checks.sh"
for target in $targets; do
  name=${target#fuzz_}
  seeds="$top/fuzz/corpus/$name"
  findings="$build/findings/$name"
  log="$build/logs/$name.log"
  if [ "$ci" -eq 1 ]; then
    corpus="$build/ci-corpus/$name"
    rm -rf "$corpus"
  else
    corpus="$build/corpus/$name"
  fi
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  cp "$seeds"/* "$corpus"/

  start=$(date +%s)
  status=0
  # -timeout: one input taking this long is a hang; -rss_limit_mb: a run
  # growing past this is a finding too.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || status=$?
  took=$(($(date +%s) - start))

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
  check "$target: runs ${runs:-?}, ${cov:-cov: ?}, corpus $(ls "$corpus" | wc -l) files, ${took} s" \
    test "$status" -eq 0
  if [ "$status" -ne 0 ]; then
    grep -m 1 -E 'property violated|ERROR: |SUMMARY: ' "$log" | sed 's/^/  /' || true
    for artifact in $(grep -o "Test unit written to .*" "$log" | sed 's/Test unit written to //'); do
      echo "  input: $artifact (reproduce: $build/fuzz/$target $artifact)"
    done
    echo "  log: $log"
  fi
done

checks_summary
