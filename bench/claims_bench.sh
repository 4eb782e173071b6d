#!/usr/bin/env bash
# A job's promises across a plant: 32 stations (separate kplx processes on the simulator
# backend, its virtual clock) share one database and one job with quota = 1000 and reload =
# "refuse"; 2,000 meters, 200 of them plugged into a second station too. Exactly 1,000 ok
# loads, no meter loaded twice, every record in the table: on PostgreSQL (pg_virtualenv's own
# cluster on 127.0.0.1) and on SQLite. Then what a claim costs: a station's eight meters on the
# real clock with and without claims (a quota against none): each run's wall time (the claims
# are made before the first frame, so a load's own seconds would not see them) and the loads'.
# Results in build/bench-results/claims/.
#   bash bench/claims_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${KPLX_BENCH_INSIDE:-}" ]; then
  bash scripts/setup.sh >/dev/null
  cmake --preset native >/dev/null
  cmake --build build/native -j2 --target kplx >/dev/null
  export KPLX_BENCH_INSIDE=1
  exec pg_virtualenv -o "listen_addresses=127.0.0.1 " bash "$0"
fi

fail() { echo "bench: FAIL: $*" >&2; exit 1; }
kplx=$PWD/build/native/bin/kplx
results=$PWD/build/bench-results/claims
rm -rf "$results"
mkdir -p "$results"
psql -X -q -h 127.0.0.1 -c "CREATE DATABASE plant" postgres || fail "CREATE DATABASE"
pg="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$PGPORT;Database=plant;Uid=$PGUSER;Pwd=$PGPASSWORD;"
sqlite="Driver={SQLite3};Database=$results/plant.db;"

head -c 12800 /dev/urandom >"$results/meter.db"
sha=$(sha256sum "$results/meter.db" | cut -c1-64)
job() {   # job KEYS...
  printf 'job = "WO-BENCH"\nfile = "meter.db"\nraw = true\nsha256 = "%s"\n%s' "$sha" "$1" >"$results/job.toml"
}

# Station s (0-31) has meters s*60 .. s*60+59 (1,920), plus 80 more spread over the stations
# (2,000 in all); the first 200 meters are plugged into station s+1 too.
benches() {   # benches CLOCK
  for s in $(seq 0 31); do
    {
      printf 'clock %s\n' "$1"
      for m in $(seq $((s * 60)) $((s * 60 + 59))); do printf 'device meter\nserial KB%05d\n' "$m"; done
      for m in $(seq $((1920 + s * 5 / 2)) $((1920 + (s + 1) * 5 / 2 - 1))); do printf 'device meter\nserial KB%05d\n' "$m"; done
      if [ "$s" -gt 0 ]; then
        for m in $(seq $(((s - 1) * 60)) $(((s - 1) * 60 + 59))); do
          if [ "$m" -lt 200 ]; then printf 'device meter\nserial KB%05d\n' "$m"; fi
        done
      fi
    } >"$results/bench$s.cfg"
  done
}

# Records a station's end left waiting (a busy SQLite at 32 writers), sent as the next run or
# kplx log push sends them: every one must get there.
push_waiting() {   # push_waiting NAME CONNECTION
  local waiting
  waiting=$({ grep -ho "[0-9]* records\? of this run still wait" "$results/$1"-st*.err || true; } | awk '{n += $1} END {print n + 0}')
  echo "$1: records waiting at the stations' exit: $waiting; kplx log push sends them"
  for log in "$results/$1"-st*.jsonl; do
    "$kplx" log push "$log" --db "$2" >/dev/null 2>>"$results/$1-push.err" || fail "$1: log push $log"
  done
}

plant() {   # plant NAME CONNECTION: the 32 stations at once; checks the promises
  local name=$1 connection=$2 start
  start=$(date +%s.%N)
  for s in $(seq 0 31); do
    KPLX_BACKEND=sim KPLX_SIM_CONFIG=$results/bench$s.cfg "$kplx" load --job "$results/job.toml" --station "st$s" \
      --log "$results/$name-st$s.jsonl" --db "$connection" --all --jobs 8 --quiet >/dev/null 2>"$results/$name-st$s.err" &
  done
  wait || true
  python3 - "$results" "$name" "$start" <<'PY'
import glob, json, sys, time
results, name, start = sys.argv[1], sys.argv[2], float(sys.argv[3])
ok, serials, results_seen = 0, {}, {}
for path in glob.glob(f"{results}/{name}-st*.jsonl"):
    for line in open(path):
        r = json.loads(line)
        results_seen[r["result"]] = results_seen.get(r["result"], 0) + 1
        if r["result"] == "ok":
            ok += 1
            serials[r["serial"]] = serials.get(r["serial"], 0) + 1
twice = sum(1 for n in serials.values() if n > 1)
print(f"{name}: {ok} ok loads, {twice} meters loaded twice, results {results_seen}, {time.time() - start:.1f} s")
sys.exit(0 if ok == 1000 and twice == 0 else 1)
PY
}

job $'quota = 1000\nreload = "refuse"\n'
benches virtual
plant postgres "$pg" || fail "postgres: the promises did not hold"
push_waiting postgres "$pg"
table=$(psql -X -At -h 127.0.0.1 -d plant -c "SELECT COUNT(*), COUNT(DISTINCT serial) FROM kplx_loads WHERE result = 'ok'")
echo "postgres: the table's ok rows and distinct serials: $table"
[ "$table" = "1000|1000" ] || fail "postgres: the table has $table"
plant sqlite "$sqlite" || fail "sqlite: the promises did not hold"
push_waiting sqlite "$sqlite"
table=$(python3 -c 'import sqlite3,sys; print("%d|%d" % sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*), COUNT(DISTINCT serial) FROM kplx_loads WHERE result = '"'ok'"'").fetchone())' "$results/plant.db")
echo "sqlite: the table's ok rows and distinct serials: $table"
[ "$table" = "1000|1000" ] || fail "sqlite: the table has $table"

# What a claim costs a load: 8 meters at once on the real clock, 3 rounds each way.
{
  printf 'link latency-ms 16 process-ms 1\nclock real\ntime-scale 1\n'
  for i in 1 2 3 4 5 6 7 8; do printf 'device meter\nserial KC%05d\n' "$i"; done
} >"$results/cost.cfg"
cost() {   # cost MODE ROUND
  local keys=""
  [ "$1" = claims ] && keys=$'quota = 100000\n'
  job "$keys"
  psql -X -q -h 127.0.0.1 -d plant -c "DELETE FROM kplx_claims; DELETE FROM kplx_quotas" >/dev/null 2>&1 || true
  local start end
  start=$(date +%s.%N)
  KPLX_BACKEND=sim KPLX_SIM_CONFIG=$results/cost.cfg "$kplx" load --job "$results/job.toml" --station cost \
    --log "$results/cost-$1.jsonl" --db "$pg" --all --quiet >/dev/null 2>>"$results/cost.err" || fail "cost $1 $2"
  end=$(date +%s.%N)
  python3 -c "print($end - $start)" >>"$results/wall-$1.txt"
}
for r in 1 2 3; do cost none "$r"; cost claims "$r"; done
python3 - "$results" <<'PY' | tee "$results/table.md"
import json, statistics, sys
results = sys.argv[1]
def seconds(mode):
    return [json.loads(l)["seconds"] for l in open(f"{results}/cost-{mode}.jsonl")]
def wall(mode):
    return [float(l) for l in open(f"{results}/wall-{mode}.txt")]
none, claims = seconds("none"), seconds("claims")
print("| 8 meters at once | load median s | load max s | run's wall median s |")
print("|---|---|---|---|")
for name, s, w in (("without claims", none, wall("none")), ("with claims (PostgreSQL)", claims, wall("claims"))):
    print(f"| {name} | {statistics.median(s):.3f} | {max(s):.3f} | {statistics.median(w):.3f} |")
print(f"ratio of load medians: {statistics.median(claims) / statistics.median(none):.4f}; "
      f"of wall medians: {statistics.median(wall('claims')) / statistics.median(wall('none')):.4f}")
PY
