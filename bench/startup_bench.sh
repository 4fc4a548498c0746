#!/usr/bin/env bash
# Time from process start until the main window is shown, for an empty database and for
# one of N applicants with photos (default 100,000 with 20 KB photos).
# Usage: bench/startup_bench.sh [applicants] [photo-bytes] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-100000}
photo=${2:-20480}
runs=${3:-5}
bin=build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/vdcli" --workdir "$work/empty" demo --applicants 0 >/dev/null
echo "building a workspace of $n applicants with $photo-byte photos..."
start=$(date +%s)
"$bin/vdcli" --workdir "$work/large" demo --applicants "$n" --photo-bytes "$photo" >/dev/null
echo "  built in $(( $(date +%s) - start )) s, database $(du -h "$work/large/Data/bmk.db" | cut -f1)"

platform=${QT_QPA_PLATFORM:-offscreen}
for ws in empty large; do
  QT_QPA_PLATFORM=$platform "$bin/vd" --workdir "$work/$ws" --startup-time >/dev/null 2>&1 || true  # warm the cache
  printf '%-6s' "$ws:"
  for i in $(seq "$runs"); do
    ms=$(QT_QPA_PLATFORM=$platform "$bin/vd" --workdir "$work/$ws" --startup-time 2>/dev/null | sed -n 's/.*after \([0-9]*\) ms/\1/p')
    printf ' %s ms' "$ms"
  done
  echo
done
