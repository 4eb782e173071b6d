# kplx.exe --watch --listen under wine64, the simulated driver installed: the station's page is
# served by the Windows build (Boost.Asio on Winsock) and read from Linux over loopback. The
# meters hold their answer to frame 100 until the scenario lets them go: KP000001 once it was
# seen loading on /api/station, KP000002 once /metrics has counted KP000001's load; the station
# ends after the two. An address other
# than loopback without a token is refused before any meter is opened.
e2e_driver installed
cp "$E2E_BUILD/bin/kplx.exe" "$WORK/kplx.exe"
kplx_exe=$(e2e_win "$WORK/kplx.exe")
w() { e2e_win "$WORK/$1"; }
e2e_config <<CFG
device meter
serial KP000001
answer-when 100 $(w go)
device meter
serial KP000002
answer-when 100 $(w go2)
CFG

rc=0
e2e_wine 60 "$kplx_exe" load --watch --listen 0.0.0.0:0 --raw "$(e2e_win "$SAMPLE_DB")" >"$OUT/open.out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || e2e_die "--listen 0.0.0.0 without a token: exit $rc, expected 1: $(cat "$OUT/open.out")"
grep -q "is open to the network: give --token-file FILE" "$OUT/open.out" || e2e_die "refusal: $(cat "$OUT/open.out")"

e2e_wine 120 "$kplx_exe" load --watch --count 2 --listen 127.0.0.1:0 --raw --log "$(w station.jsonl)" \
  "$(e2e_win "$SAMPLE_DB")" >"$OUT/station.out" 2>"$OUT/station.err" &
station=$!
port=""
for _ in $(seq 600); do
  port=$( (sed -n 's|.*station page: http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$OUT/station.out" 2>/dev/null || true) | tr -d '\r' | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || e2e_die "the station never said where its page is: $(cat "$OUT/station.out" "$OUT/station.err")"
for _ in $(seq 600); do
  curl -sf "http://127.0.0.1:$port/api/station" >"$OUT/state.json" 2>/dev/null && grep -q '"state":"loading"' "$OUT/state.json" && break
  sleep 0.1
done
grep -q '"serial":"KP000001"' "$OUT/state.json" && grep -q '"state":"loading"' "$OUT/state.json" ||
  e2e_die "the page never showed KP000001 loading: $(cat "$OUT/state.json")"
curl -sf "http://127.0.0.1:$port/" | grep -q '<script src="/station.js" defer></script>' || e2e_die "no page at /"
: >"$WORK/go"
for _ in $(seq 600); do
  curl -sf "http://127.0.0.1:$port/metrics" >"$OUT/metrics.txt" 2>/dev/null && grep -q 'result="ok"} 1' "$OUT/metrics.txt" && break
  sleep 0.1
done
grep -q 'result="ok"} 1' "$OUT/metrics.txt" || e2e_die "/metrics never counted the load: $(cat "$OUT/metrics.txt")"
: >"$WORK/go2"
rc=0
wait "$station" || rc=$?
[ "$rc" -eq 0 ] || e2e_die "station: exit $rc, expected 0: $(cat "$OUT/station.err")"
[ "$(grep -c '"result":"ok"' "$WORK/station.jsonl")" -eq 2 ] || e2e_die "not two ok records: $(cat "$WORK/station.jsonl")"
e2e_log "ok: the Windows build served the station's page; loading, then counted ok in /metrics; 0.0.0.0 refused"
