#!/usr/bin/env bash
# Runs every coverage-guided fuzz target for a while: run-fuzz.sh BUILD SECONDS.
# Each target starts from its committed seeds (fuzz/corpus/NAME) and keeps
# what it finds in BUILD/fuzz-corpus/NAME, so later runs go on from there;
# a crashing input is written to BUILD/fuzz-crashes/ and fails the run.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/fuzz-crashes"
failed=0
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  name=${name#fuzz_}
  mkdir -p "$build/fuzz-corpus/$name"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "== $name: ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-crashes/$name-" "$build/fuzz-corpus/$name" "${seeds[@]}" \
      >"$build/fuzz-$name.log" 2>&1; then
    echo "   FAILED: see $build/fuzz-$name.log and $build/fuzz-crashes/"
    tail -n 30 "$build/fuzz-$name.log"
    failed=1
  else
    grep -E '^stat::number_of_executed_units' "$build/fuzz-$name.log" | sed 's/^/   /' || true
  fi
done
exit $failed
