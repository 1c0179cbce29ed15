#!/usr/bin/env bash
# A throwaway PostgreSQL server for tests and benchmarks: its cluster, its
# Unix socket and its log all in one directory, no TCP port.
#   pg_server.sh start DIR   initdb DIR when new, start, wait, print the connection text
#   pg_server.sh stop DIR    stop it (fast), when it runs
#   pg_server.sh restart DIR stop and start again (the same cluster)
# Run as root, the server runs as an unprivileged user (PG_SERVER_USER,
# default postgres); DIR is then made over to that user.
set -euo pipefail

usage() { echo "usage: $0 start|stop|restart DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
dir=$2

bindir=${PG_BINDIR:-}
if [ -z "$bindir" ]; then
  if command -v pg_config >/dev/null 2>&1 && [ -x "$(pg_config --bindir)/initdb" ]; then
    bindir=$(pg_config --bindir)
  else
    bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  fi
fi
[ -x "$bindir/pg_ctl" ] || { echo "$0: no PostgreSQL server binaries found (set PG_BINDIR)" >&2; exit 1; }

# Commands run as the server's user when we are root, as ourselves otherwise.
as_user() {
  if [ "$(id -u)" -eq 0 ]; then
    local user=${PG_SERVER_USER:-postgres}
    setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- "$@"
  else
    "$@"
  fi
}

port=${PG_SERVER_PORT:-5432}  # names the socket file only: nothing listens on TCP
dbname=oahoa

case $action in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd -P)
    cluster=$dir/cluster
    if [ "$(id -u)" -eq 0 ]; then chown "${PG_SERVER_USER:-postgres}:" "$dir"; fi
    chmod 0700 "$dir"
    if [ ! -f "$cluster/PG_VERSION" ]; then
      as_user "$bindir/initdb" -D "$cluster" -A trust -U "${PG_SERVER_DBUSER:-oahoa}" -E UTF8 --no-locale \
        --no-sync >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
      {
        echo "listen_addresses = ''"
        echo "unix_socket_directories = '$dir'"
        echo "port = $port"
        echo "max_connections = 200"
        echo "fsync = on"
        echo "shared_buffers = 128MB"
      } >>"$cluster/postgresql.conf"
    fi
    if ! as_user "$bindir/pg_ctl" -D "$cluster" status >/dev/null 2>&1; then
      as_user "$bindir/pg_ctl" -D "$cluster" -l "$dir/server.log" -w -t 60 start >/dev/null ||
        { tail -n 20 "$dir/server.log" >&2; exit 1; }
    fi
    if ! as_user "$bindir/psql" -h "$dir" -p "$port" -U "${PG_SERVER_DBUSER:-oahoa}" -d postgres -Atqc \
         "SELECT 1 FROM pg_database WHERE datname = '$dbname'" | grep -q 1; then
      as_user "$bindir/createdb" -h "$dir" -p "$port" -U "${PG_SERVER_DBUSER:-oahoa}" "$dbname"
    fi
    # Everyone who may reach the socket directory may connect (trust): the
    # directory is the server's own, and the tests run as root or as its user.
    chmod 0755 "$dir"
    echo "host=$dir port=$port dbname=$dbname user=${PG_SERVER_DBUSER:-oahoa}"
    ;;
  stop)
    [ -d "$dir/cluster" ] || exit 0
    dir=$(cd "$dir" && pwd -P)
    if as_user "$bindir/pg_ctl" -D "$dir/cluster" status >/dev/null 2>&1; then
      as_user "$bindir/pg_ctl" -D "$dir/cluster" -m fast -w -t 60 stop >/dev/null
    fi
    ;;
  restart)
    dir=$(cd "$dir" && pwd -P)
    as_user "$bindir/pg_ctl" -D "$dir/cluster" -l "$dir/server.log" -m fast -w -t 60 restart >/dev/null
    ;;
  *) usage ;;
esac
