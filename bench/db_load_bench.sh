#!/usr/bin/env bash
# What --db costs a load: eight simulated meters loaded at once (kplx load --all, the simulator
# backend on its real clock behind the wire model: 115200 baud, the meter 1 ms a frame, the
# latency timer at 2 ms) with --log alone and with --log --db into PostgreSQL, in turns, ROUNDS
# times each. Each load's time is its record's `seconds`; the table compares the medians (the
# target: within 1 %). Every record of the --db runs must be in the table, once. PostgreSQL is
# the script's own: pg_virtualenv makes a throw-away cluster on 127.0.0.1 and drops it on the
# way out. kplx is the native (ASan) build's, for both columns alike.
# Results in build/bench-results/db-load/.
#   bash bench/db_load_bench.sh [ROUNDS]      (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}

if [ -z "${KPLX_BENCH_INSIDE:-}" ]; then
  bash scripts/setup.sh >/dev/null
  cmake --preset native >/dev/null
  cmake --build build/native -j2 --target kplx >/dev/null
  command -v pg_virtualenv >/dev/null || { echo "bench: FAIL: pg_virtualenv missing (postgresql-common)" >&2; exit 1; }
  export KPLX_BENCH_INSIDE=1
  # The cluster lives as long as this command; pg_virtualenv stops and removes it. (The space
  # after the address has pg_createcluster quote it, as postgresql.conf needs.)
  exec pg_virtualenv -o "listen_addresses=127.0.0.1 " bash "$0" "$rounds"
fi

fail() { echo "bench: FAIL: $*" >&2; exit 1; }
kplx=$PWD/build/native/bin/kplx
results=$PWD/build/bench-results/db-load
rm -rf "$results"
mkdir -p "$results"
psql -X -q -h 127.0.0.1 -c "CREATE DATABASE plant" postgres || fail "CREATE DATABASE"
connection="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$PGPORT;Database=plant;Uid=$PGUSER;Pwd=$PGPASSWORD;"

head -c 70085 /dev/urandom >"$results/meter.db"
{
  printf 'link latency-ms 16 process-ms 1\nclock real\ntime-scale 1\n'
  for i in 1 2 3 4 5 6 7 8; do printf 'device meter\nserial KP00000%d\n' "$i"; done
} >"$results/sim.cfg"

run() {   # run MODE ROUND
  local out=$results/$1-$2.json extra=()
  [ "$1" = db ] && extra=(--db "$connection")
  KPLX_BACKEND=sim KPLX_SIM_CONFIG=$results/sim.cfg "$kplx" load --all --raw --json --log "$results/$1.jsonl" \
    "${extra[@]}" "$results/meter.db" >"$out" 2>"$results/$1-$2.err" || fail "$1 round $2: exit $?: $(tail -2 "$results/$1-$2.err")"
}
for r in $(seq 1 "$rounds"); do
  run log "$r"
  run db "$r"
done

# Every record of the --db runs is in the table, once.
python3 -c 'import json, sys
for line in open(sys.argv[1]): print(json.loads(line)["id"])' "$results/db.jsonl" | sort >"$results/log.ids"
psql -X -At -h 127.0.0.1 -d plant -c "SELECT id FROM kplx_loads ORDER BY id" >"$results/table.ids"
cmp -s "$results/log.ids" "$results/table.ids" || fail "the table's ids are not the --db runs' log's"

python3 - "$results" "$rounds" <<'PY' | tee "$results/table.md"
import json, statistics, sys
results, rounds = sys.argv[1], int(sys.argv[2])
def loads(mode):
    seconds = []
    for r in range(1, rounds + 1):
        doc = json.load(open(f"{results}/{mode}-{r}.json"))
        assert all(m["result"] == "ok" for m in doc["meters"]), f"{mode} round {r}: a load failed"
        seconds += [m["seconds"] for m in doc["meters"]]
    return seconds
log, db = loads("log"), loads("db")
ratio = statistics.median(db) / statistics.median(log)
print("| loads (8 meters at once) | count | median | min | max |")
print("|---|---|---|---|---|")
for name, s in (("--log", log), ("--log --db (PostgreSQL)", db)):
    print(f"| {name} | {len(s)} | {statistics.median(s):.3f} s | {min(s):.3f} s | {max(s):.3f} s |")
print(f"\n--db / --log, medians: {ratio:.4f} ({(ratio - 1) * 100:+.2f} %); target within 1 %: "
      + ("met" if abs(ratio - 1) <= 0.01 else "MISSED"))
PY
echo "bench: every record of the --db runs is in the table, once"
