#!/usr/bin/env bash
# Runs a command with a PostgreSQL 15 server of its own: a fresh cluster in a
# temporary folder, listening on a Unix socket there only, gone afterwards.
# The command finds it in KESTRIX_TEST_DATABASE (a postgresql:// address).
# initdb refuses root, so as root the cluster is the postgres account's.
#   tests/server/with_postgres.sh COMMAND [ARGS...]
set -euo pipefail
bin=/usr/lib/postgresql/15/bin
[ -x "$bin/initdb" ] || { echo "PostgreSQL 15 is not installed (apt-get install postgresql-15)" >&2; exit 1; }
work=$(mktemp -d /tmp/kestrix-pg-XXXXXX)
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres:postgres "$work"
  as_owner=(setpriv --reuid=postgres --regid=postgres --init-groups)
fi
cleanup() {
  "${as_owner[@]}" "$bin/pg_ctl" -D "$work/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"${as_owner[@]}" "$bin/initdb" -D "$work/data" -U kestrix --auth=trust -E UTF8 --no-locale >"$work/initdb.log" 2>&1 ||
  { cat "$work/initdb.log" >&2; exit 1; }
# No TCP at all: only the socket in a folder no one else may enter.
"${as_owner[@]}" "$bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w -t 60 \
  -o "-c listen_addresses= -c unix_socket_directories=$work -c max_connections=50 -c fsync=on" start >/dev/null ||
  { cat "$work/server.log" >&2; exit 1; }
chmod 700 "$work"
"${as_owner[@]}" "$bin/createdb" -h "$work" -U kestrix kestrix
export KESTRIX_TEST_DATABASE="postgresql:///kestrix?host=$work&user=kestrix"
status=0
"$@" || status=$?
exit $status
