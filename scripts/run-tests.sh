#!/usr/bin/env bash
# What `make test` runs once the test build is configured: the test build
# and, at the same time on half the cores, the packager's Release build of
# the program with its package checks (scripts/check-release-build.sh,
# output in <release build>/check.log, shown when it fails), so the cores
# the one leaves idle work for the other; then every test suite. Ends with
# CTest's summary line.
#   scripts/run-tests.sh <test build> <release build>
set -euo pipefail
build=${1:-build}
release_build=${2:-build-release}
jobs=$(nproc)
mkdir -p "$release_build"
release_log="$release_build/check.log"
# In a process group of its own, so that it and its compilers end with it.
setsid "$(dirname "$0")/check-release-build.sh" "$release_build" $(((jobs + 1) / 2)) >"$release_log" 2>&1 &
release=$!
# The Release build never outlives this script.
trap 'kill -- "-$release" 2>/dev/null || true' EXIT
cmake --build "$build" -j "$jobs"
if ! wait "$release"; then
  cat "$release_log"
  echo "run-tests: the Release build or its package failed (above; also in $release_log)" >&2
  exit 1
fi
trap - EXIT
tail -n 1 "$release_log"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
