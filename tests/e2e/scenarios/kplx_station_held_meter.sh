# kplx.exe --watch under wine64, the simulated driver installed: a meter that another program
# opens is listed by FT_CreateDeviceInfoList with the open flag and nothing else (FTDI's D2XX
# Programmer's Guide). The station waits, says so once, and neither fails such an entry nor loads
# the meter a second time when it shows again; a meter held from the start is loaded once free.
# KP000003 is held for the first 4 s of the process, KP000001 from 5 s to 7.5 s (after its
# load), and KP000002 comes at 10 s, the third load, which ends the run.
e2e_driver installed
cp "$E2E_BUILD/bin/kplx.exe" "$WORK/kplx.exe"
kplx_exe=$(e2e_win "$WORK/kplx.exe")
w() { e2e_win "$WORK/$1"; }
e2e_config <<CFG
device meter
serial KP000001
frames-out $(w KP000001.frames)
held-from 5000
held-until 7500
device meter
serial KP000002
frames-out $(w KP000002.frames)
plug-in-at 10000
device meter
serial KP000003
frames-out $(w KP000003.frames)
held-from 0
held-until 4000
CFG
rc=0
e2e_wine 120 "$kplx_exe" load --watch --count 3 --raw --log "$(w station.jsonl)" "$(e2e_win "$SAMPLE_DB")" \
  >"$OUT/station.out" 2>"$OUT/station.err" || rc=$?
[ "$rc" -eq 0 ] || e2e_die "station: exit $rc, expected 0: $(cat "$OUT/station.err")"
"$PYTHON" - "$WORK/station.jsonl" <<'PY' || e2e_die "station log: $(cat "$WORK/station.jsonl")"
import collections, json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert all(l["result"] == "ok" for l in lines), lines
assert collections.Counter(l["serial"] for l in lines) == {"KP000001": 1, "KP000002": 1, "KP000003": 1}, lines
PY
for serial in KP000001 KP000002 KP000003; do
  n=$(awk 'substr($3, 5, 16) == "4441544142415345"' "$WORK/$serial.frames" | wc -l)
  [ "$n" -eq 1 ] || e2e_die "$serial got DATABASE $n times"
done
said=$(grep -c "a device is open in another program; waiting" "$OUT/station.out" || true)
[ "$said" -eq 2 ] || e2e_die "the station said it waited for a held device $said times, not 2: $(cat "$OUT/station.out")"
! grep -q "cannot be opened" "$OUT/station.err" || e2e_die "a held entry was opened: $(cat "$OUT/station.err")"
e2e_log "ok: two meters held by another program were waited for, each meter loaded once, exit 0"
