#!/usr/bin/env bash
# Builds the libFuzzer harnesses (build-san/, clang, with the sanitizers) and runs each for
# the given time, as many at once as there are processors.
#   scripts/fuzz.sh [SECONDS] [HARNESS...]      default: 30 s each, every harness
# Each run starts from the corpus kept in fuzz/corpus/<name> (copied, the repository's stays
# as it is); a crash leaves its input in build-san/findings/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
./scripts/configure-sanitized.sh
cmake --build build-san --target fuzzers -j "$(nproc)"
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(bmp photo xml ini department_tree zip workbook report_template camera_picture received_persons face
              pixmora_bmp pixmora_pcx pixmora_gif pixmora_tiff pixmora_jpeg)
fi
mkdir -p build-san/findings
# One harness per processor at a time: each still fuzzes for its whole time on a core of its
# own. A harness's report is printed when it ends.
fuzz_one() {
  local name="$1" work="build-san/corpus/$1"
  rm -rf "$work"
  mkdir -p "$work"
  cp -r "fuzz/corpus/$name/." "$work/"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "build-san/bin/fuzz_$name" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
      -artifact_prefix="build-san/findings/${name}-" -print_final_stats=1 "$work" 2>"build-san/fuzz_$name.log"; then
    { echo "fuzz_$name FAILED (build-san/fuzz_$name.log):"; tail -n 40 "build-san/fuzz_$name.log"; } >&2
    return 1
  fi
  { echo "== fuzz_$name: ${seconds} s"
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "build-san/fuzz_$name.log" | sed "s/^/  /" || true; } >&2
}
failed=0
running=0
for name in "${harnesses[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$name" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
