#!/usr/bin/env bash
# The checks CI runs after ./test.sh (which built build/ and installed every package):
#  1. the whole suite again with the clock moved five years ahead (faketime);
#  2. the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-san/);
#  3. each fuzz harness for 30 s on its corpus;
#  4. the committed style (.clang-format) on every C++ file;
#  5. the benchmarks build (./test.sh does not build them);
#  6. the Debian packages: built, installed, used, upgraded and purged (scripts/install-check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== style" >&2
clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.h')
echo "== the benchmarks build" >&2
cmake --build build --target benches -j "$(nproc)"
echo "== the suite five years ahead" >&2
(cd build && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=verify_asan_link_order=0 \
   faketime -f '+1826d' ctest --output-on-failure -j "$(nproc)")
echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
./scripts/sanitize.sh
echo "== fuzzing, 30 s each" >&2
./scripts/fuzz.sh 30
echo "== the packages, installed and used" >&2
if [ "$(id -u)" -eq 0 ]; then
  ./scripts/install-check.sh
else
  sudo ./scripts/install-check.sh
fi
