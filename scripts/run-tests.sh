#!/usr/bin/env bash
# Runs every test suite; ends with CTest's summary line.
set -euo pipefail
build=${1:-build}
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 300
