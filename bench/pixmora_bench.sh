#!/usr/bin/env bash
# pixmora's batch mode against vipsthumbnail and GraphicsMagick: twenty camera-sized JPEGs
# (4000 x 3000) fitted into 800 x 600 and saved as JPEG quality 85, each tool on its own copy of
# the same files, timed in one run, with the peak memory of each.
# Then the downscales' quality against vipsthumbnail's: the detail each keeps (the variance of
# the Laplacian, pixmora's as a share of vips') and the PSNR between them, on these JPEGs and on
# the photographs named in PIXMORA_BENCH_PHOTOS (space-separated paths of real photos).
#   bench/pixmora_bench.sh [files] [rounds]
# The pictures are made once (GraphicsMagick plasma) in ${PIXMORA_BENCH_DIR:-/tmp/pixmora-bench}.
set -euo pipefail
cd "$(dirname "$0")/.."
files="${1:-20}"
rounds="${2:-3}"
dir="${PIXMORA_BENCH_DIR:-/tmp/pixmora-bench}"
pixmora="$PWD/build/bin/pixmora"
for tool in vipsthumbnail gm /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x "$pixmora" ] || { echo "build pixmora first: ./scripts/build.sh pixmora" >&2; exit 1; }
compare="$PWD/build/bin/image_compare"
[ -x "$compare" ] || { echo "build the benchmarks first: ./scripts/build.sh benches" >&2; exit 1; }

mkdir -p "$dir/src"
for i in $(seq -w 1 "$files"); do
  f="$dir/src/camera$i.jpg"
  [ -f "$f" ] || gm convert -size 4000x3000 plasma:fractal -quality 92 "$f"
done
src=("$dir"/src/camera*.jpg)
src=("${src[@]:0:$files}")
echo "${#src[@]} JPEGs of 4000 x 3000, $(du -ch "${src[@]}" | tail -1 | cut -f1) in all; $(nproc) processors"

# run NAME COMMAND...: the command's wall time and peak memory (kB) over fresh copies.
best_time=()
run() {
  local name="$1"
  shift
  local best="" mem=""
  for r in $(seq 1 "$rounds"); do
    rm -rf "$dir/work" "$dir/out"
    mkdir -p "$dir/work" "$dir/out"
    cp "${src[@]}" "$dir/work/"
    sync
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "$dir/mem" "$@" >/dev/null 2>"$dir/err" || { cat "$dir/err" >&2; exit 1; }
    end=$(date +%s.%N)
    local t
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    mem=$(cat "$dir/mem")
  done
  printf "%-28s %7.3f s  peak %6d MB\n" "$name" "$best" "$((mem / 1024))"
  best_time+=("$best")
}

cd "$dir/work" 2>/dev/null || mkdir -p "$dir/work"
run "pixmora --batch" sh -c "cd '$dir/work' && '$pixmora' --batch --out '$dir/out' --resize fit --width 800 --height 600 --quality 85 *.jpg"
rm -rf "$dir/pixmora-out" && cp -r "$dir/out" "$dir/pixmora-out"
run "pixmora --batch --jobs 1" sh -c "cd '$dir/work' && '$pixmora' --batch --jobs 1 --out '$dir/out' --resize fit --width 800 --height 600 --quality 85 *.jpg"
run "vipsthumbnail" sh -c "cd '$dir/work' && vipsthumbnail --size 800x600 -o '$dir/out/%s.jpg[Q=85]' *.jpg"
rm -rf "$dir/vips-out" && cp -r "$dir/out" "$dir/vips-out"
run "gm mogrify -resize 800x600" sh -c "cd '$dir/work' && gm mogrify -quality 85 -resize 800x600 *.jpg"
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "pixmora / vipsthumbnail: $(ratio "${best_time[0]}" "${best_time[2]}")   (target below 1)"
echo "pixmora / gm mogrify:    $(ratio "${best_time[0]}" "${best_time[3]}")   (target at most 0.4)"

# quality NAME PIXMORA-OUTPUTS VIPS-OUTPUTS: the mean and least detail share, and PSNR.
quality() {
  local name="$1" ours="$2" theirs="$3"
  local figures=""
  for f in "$ours"/*.jpg; do
    figures+="$("$compare" "$f" "$theirs/$(basename "$f")")"$'\n'
  done
  printf '%s' "$figures" | awk -v name="$name" 'NF == 3 {
      share = $1 / $2; n++; s += share; p += $3
      if (n == 1 || share < minShare) minShare = share
      if (n == 1 || $3 < minPsnr) minPsnr = $3 }
    END { if (n) printf "%-28s detail %.0f %% of vips (least %.0f %%), PSNR %.1f dB (least %.1f)   (targets 90 %%, 42 dB)\n",
                          name, 100 * s / n, 100 * minShare, p / n, minPsnr }'
}
echo
quality "camera JPEGs" "$dir/pixmora-out" "$dir/vips-out"
if [ -n "${PIXMORA_BENCH_PHOTOS:-}" ]; then
  rm -rf "$dir/photos" && mkdir -p "$dir/photos/src" "$dir/photos/ours" "$dir/photos/vips"
  for p in $PIXMORA_BENCH_PHOTOS; do cp "$p" "$dir/photos/src/$(basename "${p%.*}").jpg"; done
  (cd "$dir/photos/src" && "$pixmora" --batch --out "$dir/photos/ours" --resize fit --width 800 --height 600 \
     --quality 85 *.jpg >/dev/null &&
   vipsthumbnail --size 800x600 -o "$dir/photos/vips/%s.jpg[Q=85]" *.jpg)
  quality "photographs" "$dir/photos/ours" "$dir/photos/vips"
fi
