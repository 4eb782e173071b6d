#!/usr/bin/env bash
# The station soak: a simulated 8-hour shift on the simulator backend's clock (time-scale 0.1:
# about 50 minutes; the stations run at nice -10, so that the shared machine's other work does
# not hold them up for seconds of the simulated clock). Station line-A (24 sockets, over 5,000 plug-ins) and station line-B (8
# sockets) share one log on a small tmpfs of the soak's own: meters plugged at random, 10 %
# pulled mid-load (half plugged back within 200 ms), 5 % ordinary FTDI cables, 2 % held by
# another program for a few seconds (bench/soak_shift.py). 90 minutes in, every socket takes a
# meter and the log's disk fills while they load: both stations must stop with exit 2, naming
# the records they could not write; the disk is freed and the shift goes on with both started
# again. bench/soak_check.py then checks the log against each simulated device's own record and
# prints every count. Needs root: the log's disk is a tmpfs of the soak's own, and so are the
# simulated devices' files (about 2 GB, kept on disk only when a check fails), since the
# simulator writes them holding its lock and a disk's writeback stalls would stall every meter.
#   bash bench/station_soak.sh [--scale S] [--seed N] [--hours H]   (a shorter shift to try it out)
set -euo pipefail
cd "$(dirname "$0")/.."
scale=0.1 seed=21 hours=8
while [ $# -gt 0 ]; do
  case $1 in
    --scale) scale=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --hours) hours=$2; shift 2 ;;
    *) echo "usage: bash bench/station_soak.sh [--scale S] [--seed N] [--hours H]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "soak: needs root, for the log's small tmpfs" >&2; exit 2; }
bash scripts/setup.sh >/dev/null
cmake --preset bench >/dev/null
cmake --build build/bench -j2 --target kplx >/dev/null

results=$PWD/build/bench-results/soak
kplx=$PWD/build/bench/bin/kplx
database=$results/sample.db
for m in log devices; do if mountpoint -q "$results/$m" 2>/dev/null; then umount "$results/$m"; fi; done
rm -rf "$results"
mkdir -p "$results/log" "$results/devices"
# The soak's own disks, unmounted on the way out whatever happens.
mount -t tmpfs -o size=32m kplx-soak-log "$results/log"
mount -t tmpfs -o size=4g kplx-soak-devices "$results/devices"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  umount "$results/log" "$results/devices" 2>/dev/null || true
}
trap cleanup EXIT
python3 tools/make_sample.py "$database" >/dev/null
python3 bench/soak_shift.py "$results" --scale "$scale" --seed "$seed" --hours "$hours"
read -r phase1_ms phase2_ms < <(python3 -c "import json,sys; print(*json.load(open(sys.argv[1]))['phaseMs'])" "$results/shift.json")
log=$results/log/shift.jsonl

# start STATION PHASE: the station's kplx in the background; its pid in $started.
start() {
  KPLX_BACKEND=sim KPLX_SIM_CONFIG=$results/$1-p$2.cfg nice -n -10 "$kplx" load --watch --raw --log "$log" --station "$1" \
    "$database" >"$results/$1-p$2.out" 2>"$results/$1-p$2.err" &
  started=$!
  pids+=("$started")
}

# waitexit PID SECONDS: its exit code in $rc, or 124 once SECONDS have passed (it is then
# stopped). In this shell, not a subshell: only the parent can wait for its child.
waitexit() {
  local pid=$1 i
  for ((i = 0; i < $2 * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    wait "$pid" || true
    rc=124
    return
  fi
  rc=0
  wait "$pid" || rc=$?
}

# sleep_until_sim MS T0: until the simulators started at T0 (epoch s) reach MS of their clock.
sleep_until_sim() {
  python3 -c "import sys,time; t=float(sys.argv[2]) + float(sys.argv[1]) * float(sys.argv[3]) / 1000 - time.time(); time.sleep(max(0, t))" \
    "$1" "$2" "$scale"
}

status() { awk -v f="$2" '$1 == f":" {print $2}' "/proc/$1/status"; }
records() { grep -c "\"station\":\"$1\"" "$log" 2>/dev/null || true; }

# --- Phase 1: the first 90 minutes, ending with the disk-full episode ----------------------------
t0=$(date +%s.%N)
start line-A 1; a1=$started
start line-B 1; b1=$started
echo "soak: phase 1 ($((phase1_ms / 60000)) simulated minutes) running"
sleep_until_sim $((phase1_ms - 100000)) "$t0"
# Every socket's meter is loading: the disk fills (dd stops at ENOSPC).
dd if=/dev/zero of="$results/log/filler" bs=4k 2>/dev/null || true
echo "soak: the log's disk is full ($(records line-A) + $(records line-B) records on it)"
waitexit "$a1" 120; rc_a1=$rc
waitexit "$b1" 120; rc_b1=$rc
echo "soak: phase 1 ended: line-A exit $rc_a1, line-B exit $rc_b1"
rm -f "$results/log/filler"

# --- Phase 2: the rest of the shift -------------------------------------------------------------
t0=$(date +%s.%N)
start line-A 2; a2=$started
start line-B 2; b2=$started
before=$(records line-A)
for _ in $(seq 600); do grep -q "waiting for meters" "$results/line-A-p2.out" && break; sleep 0.05; done
threads_idle=$(status "$a2" Threads)
echo "soak: phase 2 ($((phase2_ms / 60000)) simulated minutes) running; line-A idle with $threads_idle thread(s)"
until [ "$(records line-A)" -ge $((before + 100)) ]; do
  kill -0 "$a2" 2>/dev/null || break
  sleep 0.2
done
rss_100=$(status "$a2" VmRSS)
echo "soak: line-A after its first 100 plug-ins of phase 2: ${rss_100} kB"
sleep_until_sim "$phase2_ms" "$t0"
# Every meter has left by now: the stations are idle.
rss_end=$(status "$a2" VmRSS)
threads_end=$(status "$a2" Threads)
echo "soak: line-A after the shift: ${rss_end} kB, $threads_end thread(s)"
kill -TERM "$a2" "$b2"
waitexit "$a2" 60; rc_a2=$rc
waitexit "$b2" 60; rc_b2=$rc
echo "soak: phase 2 ended: line-A exit $rc_a2, line-B exit $rc_b2"
pids=()

cat >"$results/runs.json" <<EOF
{"line-A-p1": {"exit": $rc_a1}, "line-B-p1": {"exit": $rc_b1}, "line-B-p2": {"exit": $rc_b2},
 "line-A-p2": {"exit": $rc_a2, "rssAfter100Kb": ${rss_100:-0}, "rssEndKb": ${rss_end:-0},
               "threadsIdle": ${threads_idle:-0}, "threadsEnd": ${threads_end:-0}}}
EOF
cp "$log" "$results/shift.jsonl"
umount "$results/log"
mv "$results/shift.jsonl" "$results/log/shift.jsonl"
rc=0
python3 bench/soak_check.py "$results" "$database" | tee "$results/check.txt" || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "soak: the devices' files are kept in $results/devices-kept"
  cp -r "$results/devices" "$results/devices-kept"
fi
exit "$rc"
