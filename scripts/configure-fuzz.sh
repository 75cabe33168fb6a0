#!/usr/bin/env bash
# Configures the coverage-guided fuzz build (clang, libFuzzer, the
# sanitizers) in BUILD: the one configuration `make fuzz` builds and the
# test suite's clang check reads, so neither can drift from the other.
#   scripts/configure-fuzz.sh BUILD [extra cmake arguments]
set -euo pipefail
build=${1:?usage: scripts/configure-fuzz.sh BUILD [cmake arguments]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DVYR_LIBFUZZER=ON -DVYR_WERROR=OFF "$@" >/dev/null
