#!/usr/bin/env bash
# The database outage benchmark: a station's records stream into PostgreSQL (one every
# INTERVAL_MS, each appended to the log and synced, then handed to the background sender, as
# kplx load does) while the server is crashed (pg_ctl stop -m immediate: every connection cut,
# nothing said) for OUTAGE_S seconds and started again. Checks that every record arrived
# exactly once (count and ids against the log) and prints: the records waiting at the peak, the
# connection tries during the outage, and how long after the server was back the sender
# reconnected and the records that waited were in (with tries 0.5 s doubling to 30 s apart, up
# to 30 s, depending on where the outage ends between two tries). The server is the
# benchmark's own (initdb in a temporary folder, 127.0.0.1, a free port), stopped and removed at
# the end; the feeder is the native (ASan) build's. Results in build/bench-results/db-outage/.
#   bash bench/db_outage.sh [OUTAGE_S [RECORDS [INTERVAL_MS]]]     (default 30 600 100)
set -euo pipefail
cd "$(dirname "$0")/.."
outage_s=${1:-30}
records=${2:-600}
interval_ms=${3:-100}
lead_s=10   # records flowing before the crash

bash scripts/setup.sh >/dev/null
cmake --preset native >/dev/null
cmake --build build/native -j2 --target record_outage_feeder >/dev/null
feeder=$PWD/build/native/tests/record/record_outage_feeder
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
feeder_pid=
cleanup() {
  [ -z "$feeder_pid" ] || kill "$feeder_pid" 2>/dev/null || true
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

log=$results/station.log
t0=$(now)
"$feeder" --db "$connection" --log "$log" --records "$records" --interval-ms "$interval_ms" --run "$(date +%s)" \
  --status-ms 100 --finish-ms 60000 >"$results/feeder.out" 2>"$results/feeder.err" &
feeder_pid=$!
sleep "$lead_s"
kill -0 "$feeder_pid" 2>/dev/null || fail "the feeder ended early: $(cat "$results/feeder.err")"
"${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate -w stop >/dev/null || fail "pg_ctl stop -m immediate"
down=$(now)
echo "bench: PostgreSQL crashed at $(awk -v a="$t0" -v b="$down" 'BEGIN{printf "%.1f", b-a}') s; down for $outage_s s"
sleep "$outage_s"
pg_start || fail "the server did not start again: $(tail -3 "$pg_dir/server.log")"
up=$(now)
echo "bench: PostgreSQL back at $(awk -v a="$t0" -v b="$up" 'BEGIN{printf "%.1f", b-a}') s"
rc=0
wait "$feeder_pid" || rc=$?
feeder_pid=
[ "$rc" -eq 0 ] || fail "the feeder says records still wait or were refused (exit $rc): $(tail -3 "$results/feeder.out")"

# Every record of the log is in the table, once.
python3 -c 'import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    print(json.loads(line)["id"])' "$log" | sort >"$results/log.ids"
psql_plant plant "SELECT id FROM kplx_loads ORDER BY id" >"$results/table.ids"
[ "$(wc -l <"$results/log.ids")" -eq "$records" ] || fail "the log holds $(wc -l <"$results/log.ids") records, not $records"
counts=$(psql_plant plant "SELECT count(*) || ' ' || count(DISTINCT id) FROM kplx_loads")
[ "$counts" = "$records $records" ] || fail "the table holds $counts (rows, distinct ids), not $records"
cmp -s "$results/log.ids" "$results/table.ids" || fail "the table's ids are not the log's: $(diff "$results/log.ids" "$results/table.ids" | head -4)"

python3 - "$results/feeder.out" "$t0" "$down" "$up" "$records" "$outage_s" "$interval_ms" >"$results/table.md" <<'PY'
import sys
out, t0, down, up = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
records, outage_s, interval_ms = int(sys.argv[5]), sys.argv[6], sys.argv[7]
down_at, up_at = down - t0, up - t0
status, final = [], None
for line in open(out):
    w = line.split()
    if w[0] == "status":
        status.append((float(w[1]), int(w[2]), int(w[3]), int(w[4]), int(w[5]), int(w[6]), int(w[7]), int(w[8])))
    elif w[0] == "final":
        final = list(map(int, w[1:]))
peak = max(s[2] for s in status)
tries = max(s[7] for s in status)
# Drained: nothing waits but the record just handed (the status is read as records arrive).
drained = next((s[0] for s in status if s[0] > up_at and s[2] <= 1), None)
first_after = next((s for s in status if s[0] > up_at and s[6] == 1), None)
print("| figure | value |")
print("|---|---|")
print(f"| records (one every {interval_ms} ms) | {records} |")
print(f"| outage (pg_ctl stop -m immediate .. start -w) | {up_at - down_at:.1f} s (asked {outage_s} s) |")
print(f"| records waiting at the peak | {peak} |")
print(f"| connection tries during the outage (backoff 0.5 s doubling to 30 s) | {tries} |")
print(f"| reconnected after the server was back | {first_after[0] - up_at:.2f} s |" if first_after else "| reconnected | never seen |")
print(f"| the records that waited in, after the server was back | {drained - up_at:.2f} s |" if drained else "| drained | never seen |")
print(f"| sent / already there (its reply lost in the crash) / refused | {final[2]} / {final[3]} / {final[4]} |")
print(f"| rows in the table, distinct ids, ids as in the log | {records}, {records}, yes |")
PY
cat "$results/table.md"
echo "bench: every record arrived exactly once"
