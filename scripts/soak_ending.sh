#!/usr/bin/env bash
# The goodbye-line soak: the built ending door on a socket, 1000 runs (or
# $1), eight at a time; every run's caller must get the door's last line.
#   scripts/soak_ending.sh [RUNS]
#   scripts/soak_ending.sh --help     this text
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/usage.sh
USAGE_WORDS=ANY usage_check "$@"
cmake -S . -B build -DBUILD_TESTING=ON >/dev/null
cmake --build build -j"$(nproc)" --target door_tests ending_door boardfile >&2
DOOR_ENDING_RUNS="${1:-1000}" build/bin/door_tests \
  --gtest_filter='DoorEnding.AGoodbyeLineJustBeforeTheEndReachesTheCallerEveryTime' |
  grep -E 'of [0-9]+ runs|OK|FAILED'
