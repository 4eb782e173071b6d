#!/usr/bin/env bash
# kplx board over a table of 1,000,000 records, in SQLite (the engine inside kplx, through
# libsqliteodbc) and in PostgreSQL (a server of the bench's own on 127.0.0.1): the first view
# and 20 refreshes of /api/board with curl (the answer's time, and the read of the database
# behind it, which /api/board tells as readSeconds), and kplx board's memory (VmRSS) while it
# reads every second for MINUTES minutes. The records are bench/report_log.py's (eight stations
# of eight slots, about 71,000 records a day over fourteen days), moved in time so that the
# log's last whole day is today, midnight to midnight: the board's day holds a full day's
# records whatever the hour, as at a day's end. With TODAY, the log's last TODAY records start at
# today's midnight instead (a smaller plant's day, or a day's first hours). kplx makes each table
# (kplx log push of the first record, so the station index is there); the rest go in in bulk
# through bench/kplx_loads_rows.py. Benchmarks are not tests: it prints figures and fails only
# when the board does not work.
#   bash bench/board_bench.sh [LINES] [MINUTES] [TODAY]
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-1000000}
minutes=${2:-1}
today_records=${3:-}
bash scripts/setup.sh >/dev/null
cmake --preset release >/dev/null
cmake --build build/release -j2 --target kplx >/dev/null
kplx=$PWD/build/release/bin/kplx
# shellcheck source=../scripts/pg_scratch.sh
. scripts/pg_scratch.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/kplx-board-bench.XXXXXX")
board=
stop_all() {
  if [ -n "$board" ]; then kill "$board" 2>/dev/null || true; wait "$board" 2>/dev/null || true; board=; fi
  pg_scratch_stop
}
trap 'stop_all; rm -rf "$work"' EXIT
fail() { echo "board bench: $*" >&2; exit 1; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

pg_scratch_start "$work" || fail "PostgreSQL did not start"
psql=("$pg_bin/psql" -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U kplx)
pg=$pg_connection
sqlite="Driver={SQLite3};Database=$work/plant.db;"

# The log, its last whole day moved onto today (the local day, as kplx board's).
python3 bench/report_log.py "$work/made.jsonl" "$lines" >/dev/null
python3 - "$work/made.jsonl" "$work/plant.jsonl" "$lines" "$today_records" <<'EOF'
import datetime, re, sys
source, target, lines, today = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
first = last = None
with open(source, encoding='utf-8') as log:
    for number, line in enumerate(log):
        last = line
        if today and number == lines - int(today):
            first = line
def ms(text):
    return int(datetime.datetime.strptime(text, '%Y-%m-%dT%H:%M:%S.%fZ').replace(tzinfo=datetime.timezone.utc).timestamp() * 1000)
def time_of(line):
    return ms(re.search(r'"time":"([^"]+)"', line).group(1))
midnight = datetime.datetime.now().astimezone().replace(hour=0, minute=0, second=0, microsecond=0)
start = time_of(first) if first else time_of(last) - 86400000 + 1
shift = int(midnight.timestamp() * 1000) - start
def moved(m):
    t = datetime.datetime.fromtimestamp((ms(m.group(1)) + shift) / 1000, datetime.timezone.utc)
    return '"time":"%s.%03dZ"' % (t.strftime('%Y-%m-%dT%H:%M:%S'), t.microsecond // 1000)
with open(source, encoding='utf-8') as log, open(target, 'w', encoding='utf-8') as out:
    for line in log:
        out.write(re.sub(r'"time":"([^"]+)"', moved, line, count=1))
EOF
rm "$work/made.jsonl"
head -1 "$work/plant.jsonl" >"$work/first.jsonl"
"$kplx" log push "$work/first.jsonl" --db "$sqlite" >/dev/null || fail "kplx did not make the SQLite table"
"$kplx" log push "$work/first.jsonl" --db "$pg" >/dev/null || fail "kplx did not make the PostgreSQL table"
python3 bench/kplx_loads_rows.py "$work/plant.jsonl" 1 sqlite "$work/plant.db"
python3 bench/kplx_loads_rows.py "$work/plant.jsonl" 1 csv |
  "${psql[@]}" -d plant -c "COPY kplx_loads ($(python3 bench/kplx_loads_rows.py columns)) FROM STDIN WITH (FORMAT csv)"
"${psql[@]}" -d plant -c "ANALYZE kplx_loads"   # as autovacuum would have, in a plant's database
today=$(date +%Y-%m-%d)
in_day=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM kplx_loads WHERE time >= ? AND time < ?", (sys.argv[2], sys.argv[3])).fetchone()[0])' \
  "$work/plant.db" "$(date -u -d "$today 00:00" +%Y-%m-%dT%H:%M:%S.000Z)" "$(date -u -d "$today 00:00 +1 day" +%Y-%m-%dT%H:%M:%S.000Z)")
echo "board bench: $lines records, $in_day of them today ($today, local); PostgreSQL $("${psql[@]}" -d plant -c 'SHOW server_version'), SQLite $(python3 -c 'import sqlite3; print(sqlite3.sqlite_version)')"

# stats VALUES...: "median X ms, max Y ms" of milliseconds.
stats() { python3 -c 'import statistics, sys; v = [float(x) for x in sys.argv[1:]]; print("median %.1f ms, max %.1f ms" % (statistics.median(v), max(v)))' "$@"; }
# get URL [FILE]: the answer's body in FILE ($work/answer), its time in ms on stdout.
get() { curl -sf -o "${2:-$work/answer}" -w '%{time_total}' "$1" | awk '{printf "%.2f", $1 * 1000}'; }
field() { python3 -c 'import json, sys; v = json.load(open(sys.argv[1]))[sys.argv[2]]; print("" if v is None else v)' "$work/answer" "$1"; }

# run NAME CONNECTION: the board on that database, measured.
run() {
  local name=$1 connection=$2 address first firstRead page answer reads=() answers=() last rss=() t0
  t0=$(date +%s.%N)
  "$kplx" board --db "$connection" --listen "127.0.0.1:$(free_port)" --refresh 1 >"$work/$name.out" 2>"$work/$name.err" &
  board=$!
  for _ in $(seq 600); do grep -q '^kplx board: http://' "$work/$name.out" 2>/dev/null && break; sleep 0.05; done
  address=$(sed -n 's|^kplx board: \(http://[^/]*/\).*|\1|p' "$work/$name.out")
  [ -n "$address" ] || { cat "$work/$name.err"; fail "$name: kplx board did not start"; }
  for _ in $(seq 6000); do curl -sf "${address}api/board" | grep -q '"readAt":"' && break; sleep 0.01; done
  first=$(python3 -c 'import sys; print("%.0f" % ((float(sys.argv[2]) - float(sys.argv[1])) * 1000))' "$t0" "$(date +%s.%N)")
  get "${address}api/board" >/dev/null
  [ -n "$(field readAt)" ] || fail "$name: no figures: $(field problem)"
  firstRead=$(python3 -c 'import json, sys; print("%.1f" % (json.load(open(sys.argv[1]))["readSeconds"] * 1000))' "$work/answer")
  page=$(get "$address" "$work/page.html")
  echo "| $name | first view: the page $page ms, figures $first ms after start (the first read $firstRead ms) |"
  last=$(field readAt)
  for _ in $(seq 20); do
    for _ in $(seq 600); do answer=$(get "${address}api/board"); [ "$(field readAt)" != "$last" ] && break; sleep 0.02; done
    last=$(field readAt)
    [ -z "$(field problem)" ] || fail "$name: $(field problem)"
    answers+=("$answer")
    reads+=("$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["readSeconds"] * 1000)' "$work/answer")")
  done
  echo "| $name | 20 refreshes: /api/board $(stats "${answers[@]}"); each read of the database $(stats "${reads[@]}") |"
  for _ in $(seq $((minutes * 6))); do
    rss+=("$(awk '/VmRSS/ {print $2}' "/proc/$board/status")")
    sleep 10
  done
  rss+=("$(awk '/VmRSS/ {print $2}' "/proc/$board/status")")
  echo "| $name | VmRSS over $minutes min of reads every second (every 10 s): $(python3 -c 'import sys; v = [int(x) for x in sys.argv[1:]]; print("first %d, last %d, least %d, most %d kB" % (v[0], v[-1], min(v), max(v)))' "${rss[@]}") |"
  kill "$board"
  wait "$board" || fail "$name: kplx board did not stop cleanly"
  board=
}

echo "| database | figures |"
echo "|---|---|"
run sqlite "$sqlite"
run postgresql "$pg"
