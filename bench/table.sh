#!/usr/bin/env bash
# Builds the benchmarks and prints one markdown table of every figure with
# its ceiling, measured in the same run: each built bench_* program that
# contributes rows prints them with BENCH_TABLE=1. The build (Release, as
# users and packagers make it) goes to BUILD_DIR, default build-bench; its
# progress shows on standard error.
#   bench/table.sh           the table
#   bench/table.sh --help    this text
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/usage.sh
usage_check "$@"
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >&2
echo "| figure | value | ceiling | ratio | target | met |"
echo "| --- | --- | --- | --- | --- | --- |"
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for bench in "$build"/bin/bench_*; do
  # Programs without table rows print nothing in this mode; one that fails
  # says why on standard error, and its rows are missing.
  if ! rows=$(BENCH_TABLE=1 "$bench" 2>"$errors"); then
    echo "$(basename "$bench") failed:" >&2
    cat "$errors" >&2
  fi
  grep -E '^\| .* \| (yes|no) \|$' <<<"$rows" || true
done
