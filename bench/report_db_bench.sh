#!/usr/bin/env bash
# kplx report --db on a table of 1,000,000 records, in SQLite (the engine inside kplx, through
# libsqliteodbc) and in PostgreSQL (a server of the bench's own on 127.0.0.1), against kplx
# report on the same records as a log: kplx's time, CPU time and peak memory (GNU time's maximum
# resident set size). PostgreSQL's own work is in its server: in kplx's wall-clock time, not its
# CPU time or memory. The records are bench/report_log.py's (as bench/report_bench.sh's); kplx
# makes the table (kplx log push of the first record), the rest go in in bulk, in one
# transaction, through bench/kplx_loads_rows.py. Each database's report must equal the log's,
# its JSON field for field and its table line for line, or the bench fails.
#   bash bench/report_db_bench.sh [LINES]
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-1000000}
bash scripts/setup.sh >/dev/null
cmake --preset release >/dev/null
cmake --build build/release -j2 --target kplx >/dev/null
kplx=$PWD/build/release/bin/kplx
# shellcheck source=../scripts/pg_scratch.sh
. scripts/pg_scratch.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/kplx-report-db-bench.XXXXXX")
trap 'pg_scratch_stop; rm -rf "$work"' EXIT
fail() { echo "report db bench: $*" >&2; exit 1; }

pg_scratch_start "$work" || fail "PostgreSQL did not start"
psql=("$pg_bin/psql" -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U kplx)
pg=$pg_connection
sqlite="Driver={SQLite3};Database=$work/plant.db;"

python3 bench/report_log.py "$work/plant.jsonl" "$lines" >"$work/expected.json"
size=$(stat -c %s "$work/plant.jsonl")
echo "report db bench: $lines records, a $((size / 1000000)) MB log; PostgreSQL $("${psql[@]}" -d plant -c 'SHOW server_version'), its collation $("${psql[@]}" -d plant -c 'SHOW lc_collate'); SQLite $(python3 -c 'import sqlite3; print(sqlite3.sqlite_version)')"

# seconds COMMAND...: the wall-clock seconds COMMAND took, failing with it.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" || fail "$* failed"
  end=$(date +%s.%N)
  python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$start" "$end"
}
head -1 "$work/plant.jsonl" >"$work/first.jsonl"
"$kplx" log push "$work/first.jsonl" --db "$sqlite" >/dev/null || fail "kplx did not make the SQLite table"
"$kplx" log push "$work/first.jsonl" --db "$pg" >/dev/null || fail "kplx did not make the PostgreSQL table"
into_sqlite=$(seconds python3 bench/kplx_loads_rows.py "$work/plant.jsonl" 1 sqlite "$work/plant.db")
copy_pg() {
  python3 bench/kplx_loads_rows.py "$work/plant.jsonl" 1 csv |
    "${psql[@]}" -d plant -c "COPY kplx_loads ($(python3 bench/kplx_loads_rows.py columns)) FROM STDIN WITH (FORMAT csv)" &&
    "${psql[@]}" -d plant -c "ANALYZE kplx_loads"   # as autovacuum would have, in a plant's database
}
into_pg=$(seconds copy_pg)
in_sqlite=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM kplx_loads").fetchone()[0])' "$work/plant.db")
in_pg=$("${psql[@]}" -d plant -c "SELECT COUNT(*) FROM kplx_loads")
[ "$in_sqlite" = "$lines" ] && [ "$in_pg" = "$lines" ] || fail "the tables hold $in_sqlite and $in_pg records, not $lines"
echo "report db bench: tables filled in bulk: SQLite $into_sqlite s ($(($(stat -c %s "$work/plant.db") / 1000000)) MB), PostgreSQL $into_pg s with ANALYZE ($("${psql[@]}" -d plant -c "SELECT pg_total_relation_size('kplx_loads') / 1000000") MB with its indexes)"

# measure NAME ARGS...: kplx report under GNU time; a row of the table.
measure() {
  local name=$1
  shift
  /usr/bin/time -v -o "$work/$name.time" "$kplx" report "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    { cat "$work/$name.err"; fail "$name failed"; }
  [ -s "$work/$name.err" ] && { cat "$work/$name.err"; fail "$name said something on stderr"; }
  local wall cpu rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$work/$name.time")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$work/$name.time")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/$name.time")
  echo "| $name | $wall s | $cpu s | $rss MB |"
}

# On a shared machine the wall-clock time waits for other work; the CPU time does not.
echo "| report | time | kplx's CPU time | kplx's peak RSS |"
echo "|---|---|---|---|"
measure log-by-job "$work/plant.jsonl" --json
measure sqlite-by-job --db "$sqlite" --json
measure postgresql-by-job --db "$pg" --json
measure log-by-hour-html "$work/plant.jsonl" --by hour --html "$work/log.html"
measure sqlite-by-hour-html --db "$sqlite" --by hour --html "$work/sqlite.html"
measure postgresql-by-hour-html --db "$pg" --by hour --html "$work/postgresql.html"

# The same figures every way: the JSON but for its source, the table as printed.
for db in sqlite postgresql; do
  python3 - "$work/log-by-job.out" "$work/$db-by-job.out" <<'EOF' || fail "$db's JSON differs from the log's"
import json, sys
log, db = (json.load(open(p), object_pairs_hook=lambda pairs: pairs) for p in sys.argv[1:])
log = [kv for kv in log if kv[0] != 'logs']
db = [kv for kv in db if kv[0] != 'database']
if log != db:
    sys.exit('%s differs from %s' % tuple(sys.argv[1:]))
EOF
  cmp -s "$work/log-by-hour-html.out" "$work/$db-by-hour-html.out" || fail "$db's table by hour differs from the log's"
  [ -s "$work/$db.html" ] || fail "no page from $db"
done
python3 - "$work/log-by-job.out" "$work/expected.json" <<'EOF' || fail "the totals are not what was generated"
import json, sys
total, expected = json.load(open(sys.argv[1]))['total'], json.load(open(sys.argv[2]))
if (total['loads'], total['meters']) != (expected['loads'], expected['meters']):
    sys.exit('report: %d loads of %d meters' % (total['loads'], total['meters']))
EOF
echo "report db bench: SQLite's and PostgreSQL's reports equal the log's; totals as generated"
