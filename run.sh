#!/usr/bin/env bash
# Builds the door and runs it. With no board files it runs in local mode on
# this terminal. Arguments go to the door (its switches).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
echo "building the door..." >&2
cmake -S . -B build >/dev/null
cmake --build build --target door -j"$(nproc)" >/dev/null
exec build/bin/door "$@"
