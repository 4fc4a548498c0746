#!/usr/bin/env bash
# Configures (once) and builds in build/ with Ninja, Release: everything, or the targets
# given (./run.sh asks for "programs" alone).
# The compiler is clang when it is installed (scripts/install-deps.sh installs it): on two cores
# it builds the tree in about 60 % of g++'s time, mostly because its precompiled headers are read
# lazily. CC and CXX set in the environment choose another one.
#   scripts/build.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  if [ -z "${CXX:-}" ] && command -v clang++ >/dev/null && command -v clang >/dev/null; then
    export CC=clang CXX=clang++
  fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
if [ $# -gt 0 ]; then
  cmake --build build -j "$(nproc)" --target "$@"
else
  cmake --build build -j "$(nproc)"
fi
