# A scratch PostgreSQL server on 127.0.0.1 for a test or a benchmark, sourced:
#   . scripts/pg_scratch.sh; pg_scratch_start WORK; ...; pg_scratch_stop
# pg_scratch_start makes a cluster in WORK/pg (as the postgres user when run as root: initdb
# refuses root), starts it on a free port, makes the database "plant" and sets pg_port, pg_bin
# and pg_connection (ODBC, user kplx, no password). False, having printed the server's words,
# when it cannot.
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
pg_port=
pg_as=()

pg_scratch_start() {
  local work=$1
  mkdir -m 700 "$work/pg"
  if [ "$(id -u)" = 0 ]; then
    chmod 711 "$work"   # the postgres user may pass through to its cluster, and read nothing else
    chown postgres: "$work/pg"
    pg_as=(runuser -u postgres --)
  fi
  "${pg_as[@]}" "$pg_bin/initdb" -D "$work/pg/data" -A trust -U kplx -E UTF8 --no-sync >"$work/pg/initdb.log" 2>&1 ||
    { cat "$work/pg/initdb.log"; return 1; }
  pg_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -t 60 \
    -o "-k $work/pg -p $pg_port -c listen_addresses=127.0.0.1" start >/dev/null ||
    { pg_port=; cat "$work/pg/server.log"; return 1; }
  pg_work=$work
  "$pg_bin/psql" -X -q -h 127.0.0.1 -p "$pg_port" -U kplx -d postgres -c "CREATE DATABASE plant" || return 1
  pg_connection="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$pg_port;Database=plant;Uid=kplx;"
}

pg_scratch_stop() {
  [ -n "$pg_port" ] || return 0
  "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
  pg_port=
}
