# kplx.exe as a Windows service under Wine's service control manager, the simulated driver
# installed: kplx service install registers kplx-station-e2e for a station file; sc start runs
# it; the meter's load is waited for in the station's log; sc stop stops it cleanly (the state
# STOPPED, exit code 0, the message file's last line); kplx service remove deletes it, and sc
# query no longer finds it. A station that cannot start stops the service with its exit code as
# the service's own; run by hand, kplx service run refuses. The station runs in a process Wine's services.exe starts, so the
# simulator's configuration is set in the service's own environment (its key's Environment).
e2e_driver installed
cp "$E2E_BUILD/bin/kplx.exe" "$WORK/kplx.exe"
kplx_exe=$(e2e_win "$WORK/kplx.exe")
w() { e2e_win "$WORK/$1"; }
e2e_config <<CFG
device meter
serial KP000001
frames-out $(w KP000001.frames)
CFG
svc=kplx-station-e2e
svc_key="HKLM\\System\\CurrentControlSet\\Services\\$svc"
# Never leave an auto-start service behind in the shared prefix, whatever happened.
service_cleanup() {
  local rc=$?
  e2e_wine 60 "$kplx_exe" service remove e2e >/dev/null 2>&1 || true
  return $rc
}
trap 'service_cleanup; e2e_cleanup' EXIT

# The event: sc query says STOPPED (the bound only stops a hang); its answer kept in $OUT/$1.
wait_stopped() {
  for _ in $(seq 300); do
    e2e_wine 60 sc query "$svc" >"$OUT/$1" 2>&1 || true
    grep -q 'STOPPED' "$OUT/$1" && return 0
    sleep 0.2
  done
  e2e_die "not stopped: $(cat "$OUT/$1")"
}

cat >"$WORK/job.toml" <<JOB
job = "E2E-SERVICE"
file = '$(e2e_win "$SAMPLE_DB")'
sha256 = "$(sha256sum "$SAMPLE_DB" | cut -d' ' -f1)"
raw = true
JOB
cat >"$WORK/station.toml" <<STATION
station = "e2e"
job = "job.toml"
log = "station.jsonl"
STATION
e2e_wine 60 "$kplx_exe" station check "$(w station.toml)" >"$OUT/check.out" 2>&1 ||
  e2e_die "station check: $(cat "$OUT/check.out")"

# The station file is refused before anything is registered.
rc=0
e2e_wine 60 "$kplx_exe" service install e2e --config "$(w missing.toml)" >"$OUT/bad.out" 2>&1 || rc=$?
[ "$rc" -eq 2 ] || e2e_die "install with no station file: exit $rc, expected 2: $(cat "$OUT/bad.out")"
! e2e_wine 60 sc query "$svc" >/dev/null 2>&1 || e2e_die "a service was registered for a missing station file"

# Run by hand, not by the manager: said, exit 1, no station.
rc=0
e2e_wine 60 "$kplx_exe" service run e2e --config "$(w station.toml)" >"$OUT/by-hand.out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || e2e_die "service run by hand: exit $rc, expected 1: $(cat "$OUT/by-hand.out")"
grep -q 'not started by the service control manager' "$OUT/by-hand.out" || e2e_die "by hand: $(cat "$OUT/by-hand.out")"
[ ! -e "$WORK/station.jsonl" ] || e2e_die "service run by hand ran the station"

e2e_wine 60 "$kplx_exe" service install e2e --config "$(w station.toml)" >"$OUT/install.out" 2>&1 ||
  e2e_die "install: $(cat "$OUT/install.out")"
# Wine's sc has no qc: the service's key says what was registered.
e2e_wine 60 reg query "$svc_key" >"$OUT/qc.out" 2>&1 ||
  e2e_die "no service key: $(cat "$OUT/qc.out")"
grep -Eq 'Start +REG_DWORD +0x2' "$OUT/qc.out" || e2e_die "not auto-start: $(cat "$OUT/qc.out")"
grep -Fq "\"$kplx_exe\" service run e2e --config \"$(w station.toml)\"" "$OUT/qc.out" ||
  e2e_die "binary path: $(cat "$OUT/qc.out")"

# The simulator's configuration in the service's own environment, which goes with its key.
e2e_wine 60 reg add "$svc_key" /v Environment /t REG_MULTI_SZ /d "KPLX_SIM_CONFIG=$KPLX_SIM_CONFIG" /f >/dev/null
e2e_wine 60 sc start "$svc" >"$OUT/start.out" 2>&1 || e2e_die "sc start: $(cat "$OUT/start.out")"
# The event: the meter's record in the log (the bound only stops a hang).
for _ in $(seq 600); do
  grep -q '"serial":"KP000001"' "$WORK/station.jsonl" 2>/dev/null && break
  sleep 0.2
done
grep -q '"result":"ok"' "$WORK/station.jsonl" 2>/dev/null ||
  e2e_die "no ok load in the log: $(cat "$WORK/station.jsonl" 2>/dev/null); messages: $(cat "$WORK/station.jsonl.service.txt" 2>/dev/null)"
e2e_wine 60 sc query "$svc" >"$OUT/running.out" 2>&1 || true
grep -q 'RUNNING' "$OUT/running.out" || e2e_die "not running after a load: $(cat "$OUT/running.out")"

e2e_wine 60 sc stop "$svc" >"$OUT/stop.out" 2>&1 || e2e_die "sc stop: $(cat "$OUT/stop.out")"
wait_stopped stopped.out
grep -Eq 'WIN32_EXIT_CODE *: *0 ' "$OUT/stopped.out" || e2e_die "exit code: $(cat "$OUT/stopped.out")"
msgs=$WORK/station.jsonl.service.txt
tail -n1 "$msgs" | tr -d '\r' | grep -qx "service $svc: stopped, exit code 0" || e2e_die "messages: $(cat "$msgs")"
grep -q "stopping on the service's stop" "$msgs" || e2e_die "no clean stop in the messages: $(cat "$msgs")"
[ "$(grep -c '"serial":"KP000001"' "$WORK/station.jsonl")" -eq 1 ] || e2e_die "log: $(cat "$WORK/station.jsonl")"

# A station that cannot start (its job's hash no longer matches): the service stops by itself
# with the station's exit code 2 as its own, its messages beside the log.
sed -i 's/^sha256 = .*/sha256 = "'"$(printf '0%.0s' $(seq 64))"'"/' "$WORK/job.toml"
e2e_wine 60 sc start "$svc" >"$OUT/start2.out" 2>&1 || true
wait_stopped stopped2.out
grep -Eq 'WIN32_EXIT_CODE *: *1066 ' "$OUT/stopped2.out" || e2e_die "exit code: $(cat "$OUT/stopped2.out")"
grep -Eq 'SERVICE_EXIT_CODE *: *2 ' "$OUT/stopped2.out" || e2e_die "service exit code: $(cat "$OUT/stopped2.out")"
tail -n1 "$msgs" | tr -d '\r' | grep -qx "service $svc: stopped, exit code 2" ||
  e2e_die "messages: $(cat "$msgs")"

e2e_wine 60 "$kplx_exe" service remove e2e >"$OUT/remove.out" 2>&1 || e2e_die "remove: $(cat "$OUT/remove.out")"
! e2e_wine 60 sc query "$svc" >"$OUT/gone.out" 2>&1 || e2e_die "still registered: $(cat "$OUT/gone.out")"
e2e_log "ok: installed, started, one meter loaded, stopped with exit code 0; a failing station's code 2 reported; removed"
