# kplx.exe under wine64 on a D2XX library that fails as FTDI's can: a listing that fails is
# an error, not an empty bench; a write that falls short (FT_OK, fewer bytes, once the write
# timeout has passed) is "cut short"; a latency timer that cannot be put back is reported.
e2e_driver installed
cp "$E2E_BUILD/bin/kplx.exe" "$WORK/kplx.exe"
kplx_exe=$(e2e_win "$WORK/kplx.exe")
sample=$(e2e_win "$SAMPLE_EXE")

# --- A failed listing ---------------------------------------------------------------------------
e2e_meter_config "list-fail"
rc=0
e2e_wine 60 "$kplx_exe" list >"$OUT/list.out" 2>"$OUT/list.err" || rc=$?
[ "$rc" -eq 4 ] || e2e_die "list-fail: exit $rc, expected 4: $(cat "$OUT/list.err")"
grep -qF "kplx: cannot list the devices: the D2XX library cannot list the devices (FT_IO_ERROR)" "$OUT/list.err" ||
  e2e_die "list-fail: $(cat "$OUT/list.err")"
[ ! -s "$OUT/list.out" ] || e2e_die "list-fail: a list was printed: $(cat "$OUT/list.out")"
e2e_log "ok: a failed listing is exit 4, not an empty list"

# --- A write that falls short -----------------------------------------------------------------
e2e_meter_config "write-short 8 20"
rc=0
e2e_wine 60 "$kplx_exe" load "$sample" >"$OUT/short.out" 2>"$OUT/short.err" || rc=$?
[ "$rc" -eq 4 ] || e2e_die "write-short: exit $rc, expected 4: $(cat "$OUT/short.out" "$OUT/short.err")"
grep -qF "FAIL KP000001 at 0x11: cannot send block 8 of 548: the write was cut short" "$OUT/short.out" ||
  e2e_die "write-short: $(cat "$OUT/short.out" "$OUT/short.err")"
e2e_check_frames --image "$SAMPLE_EXE" --frames "$FRAMES_OUT" --expect upto:7
e2e_log "ok: a write that fell short stops the load with exit 4"

# --- A latency timer that cannot be put back --------------------------------------------------
rm -f "$FRAMES_OUT" "$CALLS_OUT"
e2e_meter_config "request-fail set-latency 1"
e2e_wine 120 "$kplx_exe" load --json "$sample" >"$OUT/restore.json" 2>"$OUT/restore.err" ||
  e2e_die "request-fail set-latency 1: $(cat "$OUT/restore.err")"
"$PYTHON" - "$OUT/restore.json" <<'PY' || e2e_die "request-fail set-latency 1: $(cat "$OUT/restore.json")"
import json, sys
meter = json.load(open(sys.argv[1]))["meters"][0]
tuning = {k: meter[k] for k in ("latencyMs", "latencyFoundMs", "latencyRestored", "tuningProblem")}
assert tuning == {"latencyMs": 2, "latencyFoundMs": 16, "latencyRestored": False, "tuningProblem": None}, tuning
PY
e2e_check_calls open "latency 2" close
e2e_log "ok: a latency timer that could not be put back says restored=false"
