#!/usr/bin/env bash
# A station service killed with SIGKILL mid-load and started again as its unit says
# (packaging/kplx-station@.service: Restart=on-failure after RestartSec, not on the exit codes
# of RestartPreventExitStatus), run here by a loop that does what systemd does with those lines.
# The shift: three meters of a job with a quota and reload = "refuse", the plant database on
# SQLite; the third, plugged in once the others are loaded, is killed at its frame 200. Then: every record in the log is in
# the database, no claim is left open, the killed meter is loaded once after the restart and the
# two loaded before are not loaded again.
#
#   bash bench/service_restart.sh [KPLX] [SAMPLE_DB]
set -euo pipefail
cd "$(dirname "$0")/.."
kplx=$(realpath "${1:-build/native/bin/kplx}")
sample=$(realpath "${2:-build/native/sample.db}")
unit=packaging/kplx-station@.service
work=$(mktemp -d "${TMPDIR:-/tmp}/kplx-restart.XXXXXX")
trap 'kill -9 "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
export KPLX_BACKEND=sim

restart_sec=$(sed -n 's/^RestartSec=\([0-9]*\)s$/\1/p' "$unit")
prevent=$(sed -n 's/^RestartPreventExitStatus=//p' "$unit")
grep -qx 'Restart=on-failure' "$unit" || { echo "the unit does not restart on failure" >&2; exit 1; }

printf 'device meter\ndevice meter\ndevice meter\n' >"$work/init.cfg"
KPLX_SIM_CONFIG=$work/init.cfg "$kplx" job init --raw "$sample" --name WO-KILL -o "$work/job.toml" >/dev/null
sed -i 's/^# quota = 500$/quota = 100/; s/^reload = "allow"$/reload = "refuse"/' "$work/job.toml"
cat >"$work/sim.cfg" <<CFG
link latency-ms 16 process-ms 1
time-scale 0.2
device meter
device meter
device meter
plug-in-at 15000
signal-at 200 $work/frame-200
CFG
export KPLX_SIM_CONFIG=$work/sim.cfg
db="Driver={SQLite3};Database=$work/plant.db;"
cat >"$work/line-k.toml" <<TOML
station = "line-k"
job = "job.toml"
log = "line-k.jsonl"
database = "$db"
TOML

# systemd's part: start, and on a failure not in RestartPreventExitStatus start again after
# RestartSec. The first run is killed as the second meter's frame 200 arrives.
run=0 killed_at=0 restarted_at=0
while :; do
  run=$((run + 1))
  "$kplx" station run "$work/line-k.toml" >"$work/run$run.out" 2>&1 &
  pid=$!
  if [ "$run" -eq 1 ]; then
    for _ in $(seq 6000); do [ -e "$work/frame-200" ] && break; sleep 0.01; done
    [ -e "$work/frame-200" ] || { echo "the third meter never reached frame 200" >&2; cat "$work/run1.out" >&2; exit 1; }
    kill -9 "$pid"
    killed_at=$(date +%s.%N)
  else
    # The restarted station loads what it may; it is stopped (SIGTERM, systemctl stop) once the
    # killed meter has its record.
    for _ in $(seq 6000); do grep -q '"slot":"S3".*"result":"ok"' "$work/line-k.jsonl" 2>/dev/null && break; sleep 0.01; done
    kill -TERM "$pid"
  fi
  code=0
  wait "$pid" || code=$?
  echo "run $run: exit $code"
  [ "$run" -ge 2 ] && break
  case " $prevent " in *" $code "*) echo "exit $code: the unit would not restart it" >&2; exit 1 ;; esac
  sleep "$restart_sec"
  restarted_at=$(date +%s.%N)
done

echo "claims: $("$kplx" job claims --db "$db" 2>&1 | tr '\n' ' ')"
echo "restarted $(echo "$restarted_at - $killed_at" | bc) s after the kill (RestartSec=${restart_sec}s)"
cat "$work/run2.out"
python3 - "$work/line-k.jsonl" "$work/plant.db" <<'PY'
import json, sqlite3, sys
log = [json.loads(l) for l in open(sys.argv[1])]
rows = {r[0]: r[1:] for r in sqlite3.connect(sys.argv[2]).execute("SELECT id, slot, result FROM kplx_loads")}
print(f"log: {len(log)} records: " + ", ".join(f"{r['slot']} {r['result']}" for r in log))
print(f"database: {len(rows)} records, every log record there: {all(r['id'] in rows for r in log)}")
ok = [r['slot'] for r in log if r['result'] == 'ok']
assert sorted(ok) == ['S1', 'S2', 'S3'], ok
refused = [r['slot'] for r in log if r['result'] == 'already-loaded']
assert all(r['id'] in rows for r in log) and len(rows) == len(log)
print(f"refused as already loaded after the restart: {', '.join(sorted(refused))}")
print("no record lost; each meter loaded once")
PY
