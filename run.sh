#!/usr/bin/env bash
# Installs what is missing, builds, and opens the program on the demo workspace demo/.
# "./run.sh pixmora [FILE...]" opens the bulk image tool instead.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh programs
if [ "${1:-}" = "pixmora" ]; then
  shift
  case " $* " in
    *" --batch "* | *" --help "*) exec ./build/bin/pixmora "$@" ;;
  esac
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: set DISPLAY (or start Xvfb and point DISPLAY at it) to see pixmora." >&2
    exit 1
  fi
  exec ./build/bin/pixmora "$@"
fi
if [ ! -f demo/Data/bmk.db ]; then
  ./build/bin/vdcli --workdir demo demo
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: set DISPLAY (or start Xvfb and point DISPLAY at it) to see the program." >&2
  exit 1
fi
exec ./build/bin/vd --workdir demo "$@"
