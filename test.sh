#!/usr/bin/env bash
# Builds everything and runs every test: a Release build (the build users and
# packagers make), then a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of each fuzz target. Warnings
# are errors in all of them. Run as root, it also installs the Debian
# packages, calls the service and purges them again.
#   ./test.sh            every test
#   ./test.sh --help     this text
set -euo pipefail
cd "$(dirname "$0")"
. scripts/usage.sh
usage_check "$@"
scripts/deps.sh
jobs=$(nproc)
for variant in build build-asan; do
  flags=(-DCMAKE_BUILD_TYPE=Release)
  [ "$variant" = build-asan ] && flags=(-DDOOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "$variant" -DBUILD_TESTING=ON -DDOOR_WERROR=ON "${flags[@]}" >/dev/null
  cmake --build "$variant" -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$variant" --output-on-failure --no-tests=error -j"$jobs"
done
scripts/fuzz_smoke.sh
echo "all tests passed"
