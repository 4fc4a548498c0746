#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer (build-san/, clang)
# and runs the whole test suite there; a leak, an overflow or undefined behaviour fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/configure-sanitized.sh
cmake --build build-san -j "$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
cd build-san
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" "$@"
