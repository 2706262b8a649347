#!/usr/bin/env bash
# Builds the fuzz targets and runs each one briefly from its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
ls fuzz/*.cpp >/dev/null 2>&1 || exit 0
scripts/fuzz_build.sh
for f in build-fuzz/bin/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  # New inputs go to a scratch directory; the project's corpus only seeds.
  work="build-fuzz/smoke/${name#fuzz_}"
  rm -rf "$work" && mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/${name#fuzz_}" ] && seeds=("fuzz/corpus/${name#fuzz_}")
  echo "fuzzing $name for 20 s"
  "$f" -max_total_time=20 -rss_limit_mb=2048 "$work" "${seeds[@]}" >/dev/null 2>"build-fuzz/$name.log" ||
    { tail -50 "build-fuzz/$name.log"; exit 1; }
done
