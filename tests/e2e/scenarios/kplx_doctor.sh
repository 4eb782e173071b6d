# kplx.exe doctor under wine64: with the simulated driver and a meter nothing blocks a load
# and the JSON lists every check; a meter another program holds, a driver without the
# functions bound by name, and no driver at all while an FTDI COM port is registered each
# get their verdict and exit code.
cp "$E2E_BUILD/bin/kplx.exe" "$WORK/kplx.exe"
kplx_exe=$(e2e_win "$WORK/kplx.exe")

# Runs kplx.exe doctor --json as NAME; its exit code in $rc, the document in $OUT/NAME.json.
doctor() {
  local name=$1
  rc=0
  e2e_wine 60 "$kplx_exe" doctor --json >"$OUT/$name.json" 2>"$OUT/$name.err" || rc=$?
}

# The JSON's checks as "state check" lines, against what the scenario expects; then PYTHON
# code run with `doc` and `saw` (a check's text by name).
expect_checks() {
  local name=$1 want=$2 code=$3
  "$PYTHON" - "$OUT/$name.json" "$want" "$code" <<'PY' || e2e_die "$name: $(cat "$OUT/$name.json" "$OUT/$name.err")"
import json, sys
doc = json.load(open(sys.argv[1]))
got = " ".join(c["state"] + ":" + c["check"] for c in doc["checks"])
assert got == sys.argv[2], got
assert doc["platform"] == "windows", doc["platform"]
assert doc["exitCode"] == int(sys.argv[3]), doc
for c in doc["checks"]:
    assert (c["fix"] is None) == (c["state"] == "ok"), c
PY
}

saw() { "$PYTHON" -c 'import json,sys; print(next(c["saw"] for c in json.load(open(sys.argv[1]))["checks"] if c["check"] == sys.argv[2]))' "$OUT/$1.json" "$2"; }

e2e_driver installed
e2e_meter_config
doctor healthy
[ "$rc" -eq 0 ] || e2e_die "doctor with a meter: exit $rc: $(cat "$OUT/healthy.json" "$OUT/healthy.err")"
expect_checks healthy "ok:kplx ok:d2xx-library ok:devices ok:held ok:access ok:com-ports" 0
case $(saw healthy d2xx-library) in
  *'\system32\Ftd2xx.dll, version 3.02.16') ;;
  *) e2e_die "the library: $(saw healthy d2xx-library)" ;;
esac
[ "$(saw healthy access)" = "it opens; its driver is version 2.12.36" ] || e2e_die "access: $(saw healthy access)"
[ ! -s "$FRAMES_OUT" ] || e2e_die "doctor sent the meter frames: $(cat "$FRAMES_OUT")"
e2e_check_calls open close
e2e_log "ok: doctor with a meter: every check ok, the library's path and version, the meter's driver version, exit 0"

e2e_meter_config "open-fail"
doctor held
[ "$rc" -eq 1 ] || e2e_die "doctor with a held meter: exit $rc"
expect_checks held "ok:kplx ok:d2xx-library ok:devices fail:held ok:access ok:com-ports" 1
case $(saw held held) in
  'device #0 is open in another program'*'PuTTY'*) ;;
  *) e2e_die "held: $(saw held held)" ;;
esac
e2e_log "ok: doctor with a meter another program holds: FAIL, naming the programs that usually do, exit 1"

e2e_driver basic
e2e_meter_config
doctor basic
[ "$rc" -eq 0 ] || e2e_die "doctor with the basic driver: exit $rc"
expect_checks basic "ok:kplx warn:d2xx-library ok:devices ok:held ok:access ok:com-ports" 0
e2e_log "ok: doctor with a driver lacking the functions bound by name: a warning, exit 0"

# No driver, and a COM port as FTDI's virtual COM port driver registers one. The key is
# volatile: it lives as long as the wine server, so both run in one cmd.
e2e_driver missing
rc=0
e2e_wine 60 cmd /c "reg add HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM /v \\Device\\VCP0 /t REG_SZ /d COM7 /f >NUL && $kplx_exe doctor --json >$(e2e_win "$OUT/vcp.json")" 2>"$OUT/vcp.err" || rc=$?
[ "$rc" -eq 1 ] || e2e_die "doctor without a driver, with an FTDI COM port: exit $rc: $(cat "$OUT/vcp.json" "$OUT/vcp.err")"
expect_checks vcp "ok:kplx fail:d2xx-library warn:devices warn:held warn:access fail:com-ports" 1
case $(saw vcp com-ports) in
  'FTDI COM port COM7 (\Device\VCP0), but no D2XX library'*) ;;
  *) e2e_die "com-ports: $(saw vcp com-ports)" ;;
esac
case $(saw vcp d2xx-library) in
  *'\system32\Ftd2xx.dll is not there'*) ;;
  *) e2e_die "d2xx-library: $(saw vcp d2xx-library)" ;;
esac
e2e_log "ok: doctor without a driver beside an FTDI COM port: both FAIL, exit 1"
