#!/usr/bin/env bash
# Builds the fuzz targets and runs each one briefly from its corpus, as many
# at once as there are cores (each fuzzer uses one).
set -euo pipefail
cd "$(dirname "$0")/.."
ls fuzz/*.cpp >/dev/null 2>&1 || exit 0
scripts/fuzz_build.sh
run_one() {
  local f=$1 name
  name=$(basename "$f")
  # New inputs go to a scratch directory; the project's corpus only seeds.
  local work="build-fuzz/smoke/${name#fuzz_}"
  rm -rf "$work" && mkdir -p "$work"
  local seeds=()
  [ -d "fuzz/corpus/${name#fuzz_}" ] && seeds=("fuzz/corpus/${name#fuzz_}")
  echo "fuzzing $name for 20 s"
  if ! "$f" -max_total_time=20 -rss_limit_mb=2048 "$work" "${seeds[@]}" >/dev/null \
    2>"build-fuzz/$name.log"; then
    echo "$name failed:"
    tail -50 "build-fuzz/$name.log"
    return 1
  fi
}
export -f run_one
targets=()
for f in build-fuzz/bin/fuzz_*; do [ -x "$f" ] && targets+=("$f"); done
((${#targets[@]})) || exit 0
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1"' _ {}
