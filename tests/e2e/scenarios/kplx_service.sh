# kplx.exe as a Windows service under Wine's service control manager, the simulated driver
# installed: kplx service install registers kplx-station-e2e for a station file; sc start runs
# it; the meter's load is waited for in the station's log; sc stop stops it cleanly (the state
# STOPPED, exit code 0, the message file's last line); kplx service remove deletes it, and sc
# query no longer finds it. The station runs in a process Wine's services.exe starts, so the
# simulator's configuration is set in the system's environment, as a real machine's would be.
e2e_driver installed
cp "$E2E_BUILD/bin/kplx.exe" "$WORK/kplx.exe"
kplx_exe=$(e2e_win "$WORK/kplx.exe")
w() { e2e_win "$WORK/$1"; }
e2e_config <<CFG
device meter
serial KP000001
frames-out $(w KP000001.frames)
CFG
env_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
e2e_wine 60 reg add "$env_key" /v KPLX_SIM_CONFIG /t REG_SZ /d "$KPLX_SIM_CONFIG" /f >/dev/null
svc=kplx-station-e2e
# Never leave an auto-start service behind in the shared prefix, whatever happened.
service_cleanup() {
  local rc=$?
  e2e_wine 60 "$kplx_exe" service remove e2e >/dev/null 2>&1 || true
  e2e_wine 60 reg delete "$env_key" /v KPLX_SIM_CONFIG /f >/dev/null 2>&1 || true
  return $rc
}
trap 'service_cleanup; e2e_cleanup' EXIT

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

e2e_wine 60 "$kplx_exe" service install e2e --config "$(w station.toml)" >"$OUT/install.out" 2>&1 ||
  e2e_die "install: $(cat "$OUT/install.out")"
# Wine's sc has no qc: the service's key says what was registered.
e2e_wine 60 reg query "HKLM\\System\\CurrentControlSet\\Services\\$svc" >"$OUT/qc.out" 2>&1 ||
  e2e_die "no service key: $(cat "$OUT/qc.out")"
grep -Eq 'Start +REG_DWORD +0x2' "$OUT/qc.out" || e2e_die "not auto-start: $(cat "$OUT/qc.out")"
grep -Fq "\"$kplx_exe\" service run e2e --config \"$(w station.toml)\"" "$OUT/qc.out" ||
  e2e_die "binary path: $(cat "$OUT/qc.out")"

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
for _ in $(seq 300); do
  e2e_wine 60 sc query "$svc" >"$OUT/stopped.out" 2>&1 || true
  grep -q 'STOPPED' "$OUT/stopped.out" && break
  sleep 0.2
done
grep -q 'STOPPED' "$OUT/stopped.out" || e2e_die "not stopped: $(cat "$OUT/stopped.out")"
grep -Eq 'WIN32_EXIT_CODE *: *0 ' "$OUT/stopped.out" || e2e_die "exit code: $(cat "$OUT/stopped.out")"
msgs=$WORK/station.jsonl.service.txt
tail -n1 "$msgs" | tr -d '\r' | grep -qx "service $svc: stopped, exit code 0" || e2e_die "messages: $(cat "$msgs")"
grep -q "stopping on the service's stop" "$msgs" || e2e_die "no clean stop in the messages: $(cat "$msgs")"
[ "$(grep -c '"serial":"KP000001"' "$WORK/station.jsonl")" -eq 1 ] || e2e_die "log: $(cat "$WORK/station.jsonl")"

e2e_wine 60 "$kplx_exe" service remove e2e >"$OUT/remove.out" 2>&1 || e2e_die "remove: $(cat "$OUT/remove.out")"
! e2e_wine 60 sc query "$svc" >"$OUT/gone.out" 2>&1 || e2e_die "still registered: $(cat "$OUT/gone.out")"
e2e_log "ok: installed, started, one meter loaded, stopped with exit code 0, removed"
