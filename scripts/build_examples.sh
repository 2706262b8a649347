#!/usr/bin/env bash
# Builds the doors of examples/ as a door author would: the kit installed from
# the build BUILD into BUILD/varnok, then examples/ configured against that
# prefix alone and built into BUILD/examples. FLAGS go to the compiler and the
# linker (the sanitizer build passes its own). Then the doors' own tests run.
# usage: build_examples.sh BUILD [CXX [FLAGS]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
cxx=${2:-c++}
flags=${3:-}
prefix=$build/varnok
rm -rf "$prefix" "$build/examples"
cmake --install "$build" --prefix "$prefix" --component kit >/dev/null
cmake -S "$root/examples" -B "$build/examples" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build/examples" -j2
# The doors' own headless tests, as their authors would run them.
ctest --test-dir "$build/examples" --output-on-failure
