# shellcheck shell=sh
# Counting checks in the repository's shell scripts; sourced, not run.
#   check DESCRIPTION COMMAND...   runs COMMAND; counts and prints the outcome
#   checks_summary                 prints "N passed, M failed"; fails if any did
passed=0
failed=0

check() {
  what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   $what"
  else
    failed=$((failed + 1))
    echo "FAIL $what"
  fi
}

checks_summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
