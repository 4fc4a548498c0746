#!/bin/bash
# The database server's figures on a throw-away PostgreSQL cluster of this machine (loopback):
# the entry window with 100,000 applicants on the server, eight stations entering at once, and
# four stations importing lists and receiving packages of shared persons at once.
#   bench/server_bench.sh [applicants=100000] [stations=8] [load applicants=10000]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$here/build/bin
dir=$(mktemp -d /tmp/vd-server-bench-XXXXXX)

trap '"$here/scripts/test-server.sh" stop "$dir/pg" >/dev/null' EXIT
"$here/scripts/test-server.sh" start "$dir/pg"
[ -f "$dir/pg/url" ] || { cat "$dir/pg/unavailable"; exit 1; }
export PGPASSWORD=$(cat "$dir/pg/password")
base=$(cat "$dir/pg/url")
url() { echo "${base/\/postgres\?//$1?}"; }
psql "$base" -qc "CREATE DATABASE entry" -c "CREATE DATABASE load" -c "CREATE DATABASE exchange"
echo "== the entry window on the server"
VD_BENCH_SERVER=$(url entry) QT_QPA_PLATFORM=offscreen "$bin/entry_bench" "${1:-100000}" 20480 2>/dev/null
echo "== stations entering at once"
"$bin/station_load_bench" "$(url load)" "${2:-8}" "${3:-10000}"
echo "== stations importing and receiving at once"
"$bin/station_load_bench" "$(url exchange)" exchange 4 7200
