#!/usr/bin/env bash
# Runs every check of `make test`: the packager's Release build of the
# program (scripts/check-release-build.sh), then every test suite of the
# test build; ends with CTest's summary line.
set -euo pipefail
build=${1:-build}
release_build=${2:-build-release}
"$(dirname "$0")/check-release-build.sh" "$release_build"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 300
