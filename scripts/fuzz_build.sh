#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz: optimised, with
# AddressSanitizer and UndefinedBehaviorSanitizer, assertions kept.
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DDOOR_FUZZ=ON -DDOOR_WERROR=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" >/dev/null
cmake --build build-fuzz -j"$(nproc)"
