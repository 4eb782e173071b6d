#!/usr/bin/env bash
# kplx board's page in headless Chromium over SQLite (through its ODBC driver) and over a
# PostgreSQL server this script starts on 127.0.0.1 and stops: board_page.mjs on each.
#
#   bash board_pages.sh KPLX SAMPLE_DB OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kplx=$1 sample=$2 out=$3
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
work=$(mktemp -d "${TMPDIR:-/tmp}/kplx-board-pages.XXXXXX")
as=()
port=
stop() {
  [ -z "$port" ] || "${as[@]}" "$pgbin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

node "$here/board_page.mjs" "$kplx" "$sample" "Driver={SQLite3};Database=$work/plant.db;" sqlite "$out"

# initdb refuses root: as root the cluster is the postgres user's.
mkdir -m 700 "$work/pg"
if [ "$(id -u)" = 0 ]; then
  chmod 711 "$work"
  chown postgres: "$work/pg"
  as=(runuser -u postgres --)
fi
"${as[@]}" "$pgbin/initdb" -D "$work/pg/data" -A trust -U kplx -E UTF8 --no-sync >"$work/initdb.log" 2>&1 ||
  { cat "$work/initdb.log"; exit 1; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as[@]}" "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -t 60 \
  -o "-k $work/pg -p $port -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null ||
  { cat "$work/pg/server.log"; port=; exit 1; }
"$pgbin/psql" -X -q -h 127.0.0.1 -p "$port" -U kplx -d postgres -c "CREATE DATABASE plant"
node "$here/board_page.mjs" "$kplx" "$sample" \
  "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$port;Database=plant;Uid=kplx;" postgresql "$out"
