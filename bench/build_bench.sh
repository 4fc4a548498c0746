#!/usr/bin/env bash
# How long a newcomer waits: a fresh clone of a commit with an empty compiler cache, timed
#   test  ./test.sh: the build and the whole suite (the package check before them timed apart);
#   run   ./run.sh: until the program's main window is on a virtual screen (Xvfb).
#   bench/build_bench.sh [COMMIT] [test|run]...     default: HEAD, both
# Prints one line per figure. The clone, its cache and its build live under a temporary folder
# that is removed afterwards; the packages must be installed already (./test.sh once).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
commit="${1:-HEAD}"
shift || true
what=("$@")
[ ${#what[@]} -gt 0 ] || what=(test run)
commit="$(git -C "$repo" rev-parse --short "$commit")"
work="$(mktemp -d /tmp/vd-build-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

fresh() {
  rm -rf "$work/src" "$work/ccache"
  git clone -q "$repo" "$work/src"
  git -C "$work/src" checkout -q "$commit"
  export CCACHE_DIR="$work/ccache"
}

seconds() { date +%s.%N; }

for w in "${what[@]}"; do
  case "$w" in
    test)
      fresh
      t0=$(seconds)
      (cd "$work/src" && ./scripts/install-deps.sh)
      t1=$(seconds)
      (cd "$work/src" && ./test.sh >"$work/test.log" 2>&1) || { tail -n 30 "$work/test.log"; exit 1; }
      t2=$(seconds)
      steps=$(grep -c '^\[[0-9]*/[0-9]*\]' "$work/test.log" || true)
      tests=$(grep -o 'tests failed out of [0-9]*' "$work/test.log" | grep -o '[0-9]*$')
      printf '%s test: packages %.0f s, build and %s tests %.0f s (%s build steps)\n' "$commit" \
        "$(echo "$t1 - $t0" | bc)" "$tests" "$(echo "$t2 - $t1" | bc)" "$steps"
      ;;
    run)
      fresh
      display=:$((90 + RANDOM % 100))
      Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
      xvfb=$!
      sleep 1
      t0=$(seconds)
      (cd "$work/src" && DISPLAY=$display ./run.sh >"$work/run.log" 2>&1) &
      run=$!
      # The program's first window (login or main) has the class "vd". grep reads the whole
      # listing: with -q it could leave xwininfo writing into a closed pipe, which pipefail
      # counts as not found.
      until DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep '"vd"' >/dev/null; do
        if ! kill -0 $run 2>/dev/null; then tail -n 30 "$work/run.log"; kill $xvfb; exit 1; fi
        sleep 0.2
      done
      t1=$(seconds)
      # run.sh ends in the program: it is $run or $run's child.
      pkill -P $run 2>/dev/null || true
      kill $run 2>/dev/null || true
      kill $xvfb 2>/dev/null || true
      printf '%s run: to the window %.0f s\n' "$commit" "$(echo "$t1 - $t0" | bc)"
      ;;
    *) echo "unknown measure: $w" >&2; exit 2 ;;
  esac
done
