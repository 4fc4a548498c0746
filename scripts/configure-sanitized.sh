#!/usr/bin/env bash
# Configures (once) build-san/: clang, AddressSanitizer + UndefinedBehaviorSanitizer, the tests
# and the libFuzzer harnesses in one tree. Used by scripts/sanitize.sh and scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build-san/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
    -DVD_SANITIZE=ON -DVD_FUZZ=ON -DVD_BUILD_BENCH=OFF >/dev/null
fi
