# kplx.exe under wine64 writes to the plant's database through ODBC: Wine's odbc32.dll hands the
# calls to the host's unixODBC, so `kplx.exe log push` reaches SQLite's driver and a PostgreSQL
# server started here (127.0.0.1, a port of its own, stopped on the way out). Each database then
# holds the log's records exactly as the Linux kplx stores them, a second push sends nothing,
# kplx.exe report --db on each gives the Linux kplx's report of the log, and no message shows
# the password. Then the background sender as Windows runs it (its thread,
# its waits, the cursor renamed into place): records fed while the database cannot be opened
# wait, the one more try at exit fails, and the next run sends them from the log.
cp "$E2E_BUILD/bin/kplx.exe" "$WORK/kplx.exe"
kplx_exe=$(e2e_win "$WORK/kplx.exe")
log=$WORK/plant.log
secret=e2e-secret

# Four records of schema 1 (a failed load with two attempts, nulls, text beyond ASCII), and a
# last line cut short.
"$PYTHON" - "$log" <<'PY'
import json, sys
lines = []
for n in range(4):
    failed = n == 3
    attempts = [{"result": "ok", "message": "loaded", "framesSent": 551, "seconds": 7.125}]
    if failed:
        attempts = [{"result": "nak", "message": "NAK at block 42", "framesSent": 44, "seconds": 0.612},
                    {"result": "nak", "message": "NAK again", "framesSent": 12, "seconds": 1.5}]
    r = {"schema": 1, "id": "%032x" % (0xe2e0000 + n), "time": "2026-12-13T12:34:%02d.125Z" % n,
         "station": "línea-3 €", "kplxVersion": "1.0.0", "job": None if n == 2 else "WO-1187",
         "slot": "A%d" % n, "file": "C:\\jobs\\kplx-loader-sample.exe", "databaseBytes": 70085,
         "databaseSha256": "c" * 64, "serial": "KP%06d" % n, "location": "0x1231", "versionAsked": True,
         "meterVersion": "KPLX Meter V2.10 😀", "result": "nak" if failed else "ok", "passed": not failed,
         "exitCode": 5 if failed else 0, "message": "the meter answered NAK" if failed else "loaded 70085 bytes",
         "framesSent": 12 if failed else 551, "attempts": attempts, "seconds": 2.112 if failed else 7.125,
         "latencyMs": 2, "latencyFoundMs": 16, "latencyRestored": None if n == 1 else True,
         "tuningProblem": None, "dryRun": False}
    lines.append(json.dumps(r, ensure_ascii=False, separators=(",", ":")))
open(sys.argv[1], "w", encoding="utf-8").write("\n".join(lines) + "\n" + '{"schema":1,"id":"e2e')
PY

# Wine itself can fail to start a program now and then (it says "wine client error" and the
# program prints nothing): then, and only then, once more, as e2e_drive does. OUT ERR COMMAND...
wine_once_more() {
  local out=$1 err=$2 rc=0
  shift 2
  e2e_wine 60 "$@" >"$out" 2>"$err" || rc=$?
  if [ "$rc" -ne 0 ] && [ ! -s "$out" ] && grep -q '^wine client error' "$err"; then
    e2e_log "wine did not start $(basename "$1") ($(head -c 200 "$err")); once more"
    rc=0
    e2e_wine 60 "$@" >"$out" 2>"$err" || rc=$?
  fi
  return "$rc"
}

# push CONNECTION WANT: kplx.exe log push exits 0 and says WANT; its messages never the password.
push() {
  local connection=$1 want=$2 rc=0
  wine_once_more "$OUT/push.out" "$OUT/push.err" "$kplx_exe" log push "$(e2e_win "$log")" --db "$connection" || rc=$?
  [ "$rc" -eq 0 ] || e2e_die "log push exit $rc: $(cat "$OUT/push.out" "$OUT/push.err")"
  grep -qF -- "$want" "$OUT/push.out" || e2e_die "log push said: $(cat "$OUT/push.out")"
  ! grep -qF "$secret" "$OUT/push.out" "$OUT/push.err" || e2e_die "the password was shown: $(cat "$OUT/push.err")"
  e2e_log "ok: $(tr -d '\r' <"$OUT/push.out")"
}

# rows FILE: the rows of a SQLite file as JSON, by id.
sqlite_rows() {
  "$PYTHON" - "$1" <<'PY'
import json, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.row_factory = sqlite3.Row
for r in c.execute("SELECT * FROM kplx_loads ORDER BY id"):
    print(json.dumps({k: r[k] for k in r.keys()}, sort_keys=True, ensure_ascii=False))
PY
}

# report CONNECTION NAME: kplx.exe report --db on NAME gives the Linux kplx's report of the log,
# field for field but for where the records came from, and never the password.
report_same() {
  local connection=$1 name=$2 rc=0
  wine_once_more "$OUT/report-$name.out" "$OUT/report-$name.err" "$kplx_exe" report --db "$connection" --json --by hour ||
    rc=$?
  [ "$rc" -eq 0 ] || e2e_die "report --db on $name exit $rc: $(cat "$OUT/report-$name.out" "$OUT/report-$name.err")"
  ! grep -qF "$secret" "$OUT/report-$name.out" "$OUT/report-$name.err" || e2e_die "the report showed the password"
  "$HOST_KPLX" report "$log" --json --by hour >"$OUT/report-log.out" 2>"$OUT/report-log.err" ||
    e2e_die "the Linux kplx's report failed: $(cat "$OUT/report-log.err")"
  "$PYTHON" - "$OUT/report-log.out" "$OUT/report-$name.out" <<'PY' || e2e_die "kplx.exe's report of $name differs from the log's"
import json, sys
log, db = (json.load(open(p, encoding="utf-8")) for p in sys.argv[1:])
assert "***" in db.pop("database"), "the connection is named, its password hidden"
del log["logs"]
assert db == log, (db["total"], log["total"])
assert log["total"]["loads"] == 4 and log["total"]["retries"] == 1, log["total"]
PY
  e2e_log "ok: kplx.exe report --db on $name gives the log's figures"
}

# ------------------------------------------------------------------ SQLite
push "Driver={SQLite3};Database=$WORK/plant.db;Pwd=$secret;" ": 4 records: 4 sent, 0 already there, 0 failed"
grep -qF "line 5: skipped, torn" "$OUT/push.err" || e2e_die "the torn line was not named: $(cat "$OUT/push.err")"
push "Driver={SQLite3};Database=$WORK/plant.db;Pwd=$secret;" ": 4 records: 0 sent, 4 already there, 0 failed"
[ -x "$HOST_KPLX" ] || e2e_die "no kplx for this machine at $HOST_KPLX"
"$HOST_KPLX" log push "$log" --db "Driver={SQLite3};Database=$WORK/linux.db" >"$OUT/linux-push.out" 2>&1 ||
  e2e_die "the Linux kplx's push failed: $(cat "$OUT/linux-push.out")"
sqlite_rows "$WORK/plant.db" >"$OUT/sqlite-rows.json"
sqlite_rows "$WORK/linux.db" >"$OUT/linux-rows.json"
[ "$(wc -l <"$OUT/sqlite-rows.json")" -eq 4 ] || e2e_die "SQLite holds $(wc -l <"$OUT/sqlite-rows.json") rows"
cmp -s "$OUT/sqlite-rows.json" "$OUT/linux-rows.json" ||
  e2e_die "kplx.exe stored other rows than the Linux kplx: $(diff "$OUT/sqlite-rows.json" "$OUT/linux-rows.json" | head -5)"
"$PYTHON" - "$log" "$OUT/sqlite-rows.json" <<'PY' || e2e_die "the rows are not the log's records"
import json, sys
records = [line for line in open(sys.argv[1], encoding="utf-8").read().split("\n")[:4]]
rows = [json.loads(line) for line in open(sys.argv[2], encoding="utf-8")]
for text, row in zip(records, rows):
    r = json.loads(text)
    assert row["record"] == text, row["id"]
    assert row["id"] == r["id"] and row["station"] == r["station"] and row["meter_version"] == r["meterVersion"]
    assert json.loads(row["attempts"]) == r["attempts"] and row["passed"] == int(r["passed"])
PY
e2e_log "ok: SQLite holds the log's 4 records, as the Linux kplx stores them"
report_same "Driver={SQLite3};Database=$WORK/plant.db;Pwd=$secret;" SQLite

# ------------------------------------------------------------------ PostgreSQL
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
[ -n "$pg_bin" ] && [ -x "$pg_bin/initdb" ] || e2e_die "no PostgreSQL server installed (scripts/setup.sh installs postgresql)"
pg_dir=$(mktemp -d /tmp/kplx-e2e-pg.XXXXXX)
as_pg=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$pg_dir"
  as_pg=(runuser -u postgres --)
fi
pg_stop() {
  if [ -e "$pg_dir/data/postmaster.pid" ]; then
    "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$pg_dir"
}
trap 'rc=$?; pg_stop; (exit $rc); e2e_cleanup' EXIT
"${as_pg[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -A trust -U kplx -E UTF8 --no-sync >"$OUT/initdb.log" 2>&1 ||
  e2e_die "initdb failed: $(tail -5 "$OUT/initdb.log")"
pg_port=$("$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 60 \
  -o "-k $pg_dir -p $pg_port -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null 2>&1 ||
  e2e_die "the PostgreSQL server did not start: $(tail -5 "$pg_dir/server.log")"
psql_plant() { "$pg_bin/psql" -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U kplx -d "$1" -c "$2"; }
psql_plant postgres "CREATE DATABASE plant"
pg_connection="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$pg_port;Database=plant;Uid=kplx;Pwd={$secret};"
push "$pg_connection" ": 4 records: 4 sent, 0 already there, 0 failed"
push "$pg_connection" ": 4 records: 0 sent, 4 already there, 0 failed"
psql_plant plant "SELECT row_to_json(t) FROM kplx_loads t ORDER BY id" >"$OUT/pg-rows.raw"
"$PYTHON" - "$OUT/pg-rows.raw" "$OUT/sqlite-rows.json" <<'PY' || e2e_die "PostgreSQL's rows differ from SQLite's"
import json, sys
pg = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
lite = [json.loads(line) for line in open(sys.argv[2], encoding="utf-8")]
assert len(pg) == 4, len(pg)
assert pg == lite, (pg[0], lite[0])
PY
e2e_log "ok: PostgreSQL holds the same 4 rows"
report_same "$pg_connection" PostgreSQL

# ------------------------------------------------------------------ the sender on Windows
feeder=$E2E_BUILD/tests/record/record_outage_feeder.exe
[ -f "$feeder" ] || e2e_die "no $feeder: build the win64 preset"
sender_log=$WORK/sender.log
sender_db="Driver={SQLite3};Database=$WORK/sender/plant.db;Pwd=$secret;"
# feed RUN RECORDS: the feeder's exit code; its output in $OUT/feed-RUN.out.
feed() {
  local rc=0
  wine_once_more "$OUT/feed-$1.out" "$OUT/feed-$1.err" "$(e2e_win "$feeder")" --db "$sender_db" \
    --log "$(e2e_win "$sender_log")" --run "$1" --records "$2" --interval-ms 20 --status-ms 200 --finish-ms 1500 || rc=$?
  ! grep -qF "$secret" "$OUT/feed-$1.out" "$OUT/feed-$1.err" || e2e_die "the sender showed the password"
  return "$rc"
}
rc=0
feed 1 6 || rc=$?   # no folder for the database yet: it cannot be opened
[ "$rc" -eq 1 ] || e2e_die "the first run exited $rc, expected 1 (records still waiting): $(cat "$OUT/feed-1.out" "$OUT/feed-1.err")"
grep -q '^final 6 6 0 0 0' "$OUT/feed-1.out" || e2e_die "the first run: $(tail -3 "$OUT/feed-1.out")"
grep -q 'database: cannot connect' "$OUT/feed-1.out" || e2e_die "the first run did not say the database was away"
mkdir -p "$WORK/sender"
feed 2 2 || e2e_die "the second run: $(cat "$OUT/feed-2.out" "$OUT/feed-2.err")"
grep -q '^final 2 0 8 0 0' "$OUT/feed-2.out" || e2e_die "the second run: $(tail -3 "$OUT/feed-2.out")"
grep -q "the log's earlier records are in (6 sent now" "$OUT/feed-2.out" || e2e_die "no catch-up: $(cat "$OUT/feed-2.out")"
[ "$("$PYTHON" -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM kplx_loads").fetchone()[0])' \
  "$WORK/sender/plant.db")" -eq 8 ] || e2e_die "the sender's table does not hold 8 records"
grep -q '"lineNumber":6,' "$sender_log.db-cursor" || e2e_die "the cursor: $(cat "$sender_log.db-cursor" 2>&1)"
e2e_log "ok: the sender waited, tried once more at exit, and the next run sent the 6 records from the log"
