#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
ls fuzz/*.cpp >/dev/null 2>&1 || exit 0
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DDOOR_FUZZ=ON -DDOOR_WERROR=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-fuzz -j"$(nproc)"
for f in build-fuzz/bin/fuzz_*; do
  [ -x "$f" ] || continue
  echo "fuzzing $(basename "$f") for 20 s"
  "$f" -max_total_time=20 -rss_limit_mb=2048 >/dev/null 2>"build-fuzz/$(basename "$f").log" ||
    { tail -50 "build-fuzz/$(basename "$f").log"; exit 1; }
done
