#!/usr/bin/env bash
# The database outage benchmark: a real station (kplx load --watch --log --db, the simulator
# backend) loads a stream of meters, one plugged in every INTERVAL_MS on ports 1-1 to 1-15 in
# turn, while PostgreSQL is crashed (pg_ctl stop -m immediate: every connection cut, nothing
# said) for OUTAGE_S seconds and started again. Checks that the station went on loading, that
# every record arrived exactly once (count and ids against the log) and prints: the records
# waiting at the peak (its database events), when the station said the database was away and back,
# and how long after the server was back the sender reconnected (tries 0.5 s doubling to 30 s
# apart). The server is the benchmark's own (initdb in a temporary folder, 127.0.0.1, a free
# port), stopped and removed at the end; kplx is the native (ASan) build's. After the crash, two
# spells where the database answers but takes no writes, SPELL_S seconds each: read-only (as
# after a failover to a standby: default_transaction_read_only, the sessions cut so that new
# ones take it), then its table locked by another transaction. For each, how long after the
# database took writes again every record logged so far was in the table (the target: 35 s).
# Results in build/bench-results/db-outage/.
#   bash bench/db_outage.sh [OUTAGE_S [RECORDS [INTERVAL_MS [SPELL_S]]]]     (default 30 200 500 15)
set -euo pipefail
cd "$(dirname "$0")/.."
outage_s=${1:-30}
records=${2:-200}
interval_ms=${3:-500}
spell_s=${4:-15}
lead_s=10   # records flowing before the crash

bash scripts/setup.sh >/dev/null
cmake --preset native >/dev/null
cmake --build build/native -j2 --target kplx >/dev/null
kplx=$PWD/build/native/bin/kplx
results=$PWD/build/bench-results/db-outage
rm -rf "$results"
mkdir -p "$results"

fail() { echo "bench: FAIL: $*" >&2; exit 1; }
now() { date +%s.%N; }

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
[ -n "$pg_bin" ] && [ -x "$pg_bin/initdb" ] || fail "no PostgreSQL server installed"
pg_dir=$(mktemp -d /tmp/kplx-bench-pg.XXXXXX)
as_pg=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$pg_dir"
  as_pg=(runuser -u postgres --)
fi
station_pid=
cleanup() {
  [ -z "$station_pid" ] || kill "$station_pid" 2>/dev/null || true
  if [ -e "$pg_dir/data/postmaster.pid" ]; then
    "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$pg_dir"
}
trap cleanup EXIT

"${as_pg[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -A trust -U kplx -E UTF8 --no-sync >"$results/initdb.log" 2>&1 ||
  fail "initdb: $(tail -3 "$results/initdb.log")"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
pg_start() {
  "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 120 \
    -o "-k $pg_dir -p $port -c listen_addresses=127.0.0.1" start >/dev/null
}
pg_start || fail "the server did not start: $(tail -3 "$pg_dir/server.log")"
psql_plant() { "$pg_bin/psql" -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U kplx -d "$1" -c "$2"; }
psql_plant postgres "CREATE DATABASE plant"
connection="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$port;Database=plant;Uid=kplx;Pwd=bench;"

# The stream: meter i plugged in at i * INTERVAL_MS on port 1-(i mod 15 + 1), pulled out 3 s
# later (its load takes a moment on the simulator's virtual clock), before the port comes round.
head -c 4096 /dev/urandom >"$results/meter.db"
python3 - "$records" "$interval_ms" >"$results/sim.cfg" <<'PY'
import sys
n, every = int(sys.argv[1]), int(sys.argv[2])
for i in range(n):
    at = 1000 + i * every
    print(f"device meter\nserial KP{i:06d}\nport 1-{i % 15 + 1}\nplug-in-at {at}\npull-out-at {at + 3000}")
PY
log=$results/station.jsonl
t0=$(now)
KPLX_BACKEND=sim KPLX_SIM_CONFIG=$results/sim.cfg "$kplx" load --watch --count "$records" --raw --log "$log" \
  --db "$connection" --json-lines "$results/meter.db" >"$results/events.jsonl" 2>"$results/station.err" &
station_pid=$!
sleep "$lead_s"
kill -0 "$station_pid" 2>/dev/null || fail "the station ended early: $(tail -3 "$results/station.err")"
"${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate -w stop >/dev/null || fail "pg_ctl stop -m immediate"
down=$(now)
echo "bench: PostgreSQL crashed at $(awk -v a="$t0" -v b="$down" 'BEGIN{printf "%.1f", b-a}') s; down for $outage_s s"
sleep "$outage_s"
pg_start || fail "the server did not start again: $(tail -3 "$pg_dir/server.log")"
up=$(now)
echo "bench: PostgreSQL back at $(awk -v a="$t0" -v b="$up" 'BEGIN{printf "%.1f", b-a}') s"

# Seconds from now until every record the log holds now is in the table.
caught_up() {
  local from want
  from=$(now)
  want=$(wc -l <"$log")
  until [ "$(psql_plant plant "SELECT count(*) FROM kplx_loads")" -ge "$want" ]; do
    sleep 0.2
    awk -v a="$from" -v b="$(now)" 'BEGIN{exit !(b-a > 120)}' && fail "records not in the table 120 s after writes came back"
  done
  awk -v a="$from" -v b="$(now)" 'BEGIN{printf "%.1f", b-a}'
}
sleep 5
psql_plant postgres "ALTER DATABASE plant SET default_transaction_read_only = on"
psql_plant plant "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = 'plant' AND pid <> pg_backend_pid()" >/dev/null
sleep "$spell_s"
psql_plant postgres "ALTER DATABASE plant SET default_transaction_read_only = off"
read_only_s=$(caught_up)
echo "bench: read-only for $spell_s s; every record in the table $read_only_s s after it took writes again"
psql_plant plant "BEGIN; LOCK TABLE kplx_loads IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep($spell_s); COMMIT" >/dev/null
locked_s=$(caught_up)
echo "bench: table locked for $spell_s s; every record in the table $locked_s s after the lock went"
echo "$read_only_s $locked_s" >"$results/spells.txt"
rc=0
wait "$station_pid" || rc=$?
station_pid=
[ "$rc" -eq 0 ] || fail "the station exited $rc: $(tail -3 "$results/station.err")"
grep -q "still wait" "$results/station.err" && fail "records still wait at the station's end: $(grep "still wait" "$results/station.err")"

# Every record of the log is in the table, once.
python3 -c 'import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    print(json.loads(line)["id"])' "$log" | sort >"$results/log.ids"
psql_plant plant "SELECT id FROM kplx_loads ORDER BY id" >"$results/table.ids"
[ "$(wc -l <"$results/log.ids")" -eq "$records" ] || fail "the log holds $(wc -l <"$results/log.ids") records, not $records"
counts=$(psql_plant plant "SELECT count(*) || ' ' || count(DISTINCT id) FROM kplx_loads")
[ "$counts" = "$records $records" ] || fail "the table holds $counts (rows, distinct ids), not $records"
cmp -s "$results/log.ids" "$results/table.ids" || fail "the table's ids are not the log's: $(diff "$results/log.ids" "$results/table.ids" | head -4)"

python3 - "$results/events.jsonl" "$t0" "$down" "$up" "$records" "$outage_s" "$interval_ms" >"$results/table.md" <<'PY'
import datetime, json, sys
events, t0, down, up = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
records, outage_s, interval_ms = int(sys.argv[5]), sys.argv[6], sys.argv[7]
def at(e):
    return datetime.datetime.strptime(e["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc).timestamp()
peak, said_away, back, loads_in_outage, results = 0, None, None, 0, 0
for line in open(events):
    e = json.loads(line)
    if e["event"] == "idle":
        peak = max(peak, e.get("databaseWaiting") or 0)
    elif e["event"] == "database":
        peak = max(peak, e["waiting"])
        if "connected" in e["message"] and at(e) > up and back is None:
            back = at(e)
        elif at(e) > down and said_away is None and "connected" not in e["message"]:
            said_away = at(e)
    elif e["event"] == "result":
        results += 1
        loads_in_outage += down <= at(e) <= up and e["record"]["result"] == "ok"
print("| figure | value |")
print("|---|---|")
print(f"| meters (one plugged in every {interval_ms} ms), records | {records}, {results} |")
print(f"| outage (pg_ctl stop -m immediate .. start -w) | {up - down:.1f} s (asked {outage_s} s) |")
print(f"| ok loads while the database was down | {loads_in_outage} |")
print(f"| records waiting at the peak (database events) | {peak} |")
print(f"| the station said the database was away, after the crash | {said_away - down:.2f} s |" if said_away else "| said away | never |")
print(f"| reconnected (database event) after the server was back | {back - up:.2f} s |" if back else "| reconnected | never seen |")
spells = open(sys.argv[1].replace("events.jsonl", "spells.txt")).read().split()
print(f"| read-only spell: every record in the table after writes came back | {spells[0]} s |")
print(f"| table locked spell: every record in the table after the lock went | {spells[1]} s |")
print(f"| rows in the table, distinct ids, ids as in the log | {records}, {records}, yes |")
PY
cat "$results/table.md"
echo "bench: every record arrived exactly once"
