#!/usr/bin/env bash
# Builds the fuzz targets and runs each one briefly from its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
ls fuzz/*.cpp >/dev/null 2>&1 || exit 0
scripts/fuzz_build.sh
for f in build-fuzz/bin/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=()
  [ -d "fuzz/corpus/${name#fuzz_}" ] && corpus=("fuzz/corpus/${name#fuzz_}")
  echo "fuzzing $name for 20 s"
  "$f" -max_total_time=20 -rss_limit_mb=2048 "${corpus[@]}" >/dev/null 2>"build-fuzz/$name.log" ||
    { tail -50 "build-fuzz/$name.log"; exit 1; }
done
