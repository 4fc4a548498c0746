#!/bin/bash
# A throw-away PostgreSQL cluster for the test suite's server runs.
#   test-server.sh start DIR   initdb and start a cluster on a free loopback port; writes DIR/url
#                              and DIR/password (or DIR/unavailable, saying why, and exits 0:
#                              the server runs then skip)
#   test-server.sh stop DIR    stops the cluster and removes it and DIR
# Run as root, the server runs as the user postgres, which it requires; its files then live in
# a folder of their own under /tmp, which that user can reach wherever DIR is.
set -u
cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
# The server keeps the real time when the suite runs with a moved clock (faketime): under it
# the server's own timers (lock_timeout) never fire.
as_server() {
  if [ "$(id -u)" = 0 ]; then
    env -u LD_PRELOAD -u FAKETIME runuser -u postgres -- "$@"
  else
    env -u LD_PRELOAD -u FAKETIME "$@"
  fi
}

case "$cmd" in
stop)
  if [ -f "$dir/cluster" ]; then
    cluster=$(cat "$dir/cluster")
    if [ -d "$cluster/data" ] && [ -n "$bin" ]; then
      as_server "$bin/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    case "$cluster" in /tmp/vd-pgtest-*) rm -rf "$cluster" ;; esac
  fi
  rm -rf "$dir"
  ;;
start)
  "$0" stop "$dir"
  mkdir -p "$dir" || exit 1
  unavailable() { echo "$1" >"$dir/unavailable"; echo "no test server: $1"; exit 0; }
  [ -n "$bin" ] && [ -x "$bin/initdb" ] || unavailable "PostgreSQL is not installed (postgresql)"
  cluster=$(mktemp -d /tmp/vd-pgtest-XXXXXX) || unavailable "no temporary folder"
  echo "$cluster" >"$dir/cluster"
  if [ "$(id -u)" = 0 ]; then
    id postgres >/dev/null 2>&1 || unavailable "no user postgres to run the server as"
    chown postgres "$cluster" || unavailable "cannot give $cluster to postgres"
  fi
  password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  (umask 077 && printf '%s' "$password" >"$cluster/pwfile" && printf '%s' "$password" >"$dir/password")
  [ "$(id -u)" = 0 ] && chown postgres "$cluster/pwfile"
  as_server "$bin/initdb" -D "$cluster/data" -U vdtest --pwfile="$cluster/pwfile" --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
    unavailable "initdb failed: $(tail -3 "$dir/initdb.log")"
  # A port nobody listens on; another program may take it first, so a few are tried.
  started=
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
    if as_server "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/data/log" -w -t 60 \
      -o "-F -k $cluster -p $port -c listen_addresses=127.0.0.1 -c max_connections=200 -c shared_buffers=64MB" start \
      >"$dir/start.log" 2>&1; then
      started=1
      break
    fi
  done
  [ -n "$started" ] || unavailable "the server did not start: $(tail -3 "$dir/start.log")"
  printf 'postgresql://127.0.0.1:%s/postgres?user=vdtest' "$port" >"$dir/url"
  echo "test server on 127.0.0.1:$port"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2; exit 2
  ;;
esac
