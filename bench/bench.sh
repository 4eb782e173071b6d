#!/usr/bin/env bash
# The transfer benchmark, in one run: the 70,085-byte sample at 115200 baud, the meter taking
# 1 ms a frame, the bridge's latency timer 16 ms at open (sim/bridge.h models the FT232R as
# FTDI's AN232B-04 describes it). Each load is run with the latency timer left at 16 ms, at
# kplx's and the utility's 2 ms, and (kplx) at 1 ms:
#   the utility under wine64 (16 ms: a driver without the latency-timer functions),
#   kplx.exe under wine64, kplx with the simulator backend, kplx through libftdi1 on the
#   emulated FT232R, kplx --all with 1, 2, 4 and 8 meters (simulator backend);
# and each twice: with USB control requests free (usb-request-ms 0) and at 1 ms each, the
# model's default (sim/README.md, USB requests).
# Beside each: the USB requests the meter's bridge was asked for in the load, the floor (the
# same load by a host that takes no time at all, on the same model: kplx on the simulator's
# virtual clock, at the same latency timer and request cost) and the ratio to it.
# Prints each one's transfer time, its ratio to the wire-time bound of the same bytes and to the
# floor, and the host's time per step (median, p99); writes the table to
# build/bench-results/table.md. Exits non-zero if any load fails.
#   bash bench/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
cmake --preset win64 >/dev/null
cmake --build build/win64 -j"$(nproc)" >/dev/null
cmake --preset bench >/dev/null
cmake --build build/bench -j"$(nproc)" >/dev/null

results=$PWD/build/bench-results
rm -rf "$results"
mkdir -p "$results/usb-0" "$results/usb-1"
sample=$PWD/build/win64/kplx-loader-sample.exe
kplx=$PWD/build/bench/bin/kplx
emulator=$PWD/build/bench/bin/kplx-ft232r-emu
link="link latency-ms 16 process-ms 1"

# kplx_run REQUEST-MS NAME BACKEND METERS CLOCK [OPTIONS...]: one load, a frame log and the
# counts of each meter in results/usb-REQUEST-MS.
kplx_run() {
  local request=$1 name=$2 backend=$3 meters=$4 clock=$5 i out=$results/usb-$1
  shift 5
  {
    echo "$link"
    echo "clock $clock"
    echo "usb-request-ms $request"
    for i in $(seq "$meters"); do
      printf 'device meter\nframes-out %s\ncounts-out %s\n' "$out/$name-$i.frames" "$out/$name-$i.counts"
    done
  } >"$out/$name.cfg"
  local run=("$kplx" load --json --all "$@" "$sample")
  [ "$backend" = libftdi ] && run=("$emulator" -- "${run[@]}")
  KPLX_BACKEND=$backend KPLX_SIM_CONFIG=$out/$name.cfg "${run[@]}" >"$out/$name.json" 2>"$out/$name.err" ||
    { cat "$out/$name.err"; echo "bench: $name at usb-request-ms $request failed"; exit 1; }
  echo "bench: $name, usb-request-ms $request, done"
}

for request in 0 1; do
  # The floors: no host time at all, on the virtual clock.
  for ms in 16 2 1; do kplx_run "$request" "floor-$ms" sim 1 virtual --latency "$ms"; done
  for ms in 16 2 1; do kplx_run "$request" "kplx-sim-$ms" sim 1 real --latency "$ms"; done
  for ms in 16 2 1; do kplx_run "$request" "kplx-libftdi-$ms" libftdi 1 real --latency "$ms"; done
  for ms in 16 2; do
    for n in 1 2 4 8; do kplx_run "$request" "kplx-all-$ms-$n" sim "$n" real --latency "$ms"; done
  done
done

# Under wine64: the utility, on a driver without FT_SetLatencyTimer and FT_GetLatencyTimer
# (16 ms), then the full one (the utility runs the timer at 2 ms); kplx.exe on the full one.
export E2E_BUILD=$PWD/build/win64
unset E2E_PREFIX
# shellcheck source=../tests/e2e/lib.sh
. tests/e2e/lib.sh
e2e_begin bench-utility >/dev/null
e2e_use_utility "$SAMPLE_EXE"
cp "$E2E_BUILD/bin/kplx.exe" "$WORK/kplx.exe"
for request in 0 1; do
  out=$results/usb-$request
  for ms in 16 2; do
    if [ "$ms" = 16 ]; then e2e_driver basic; else e2e_driver installed; fi
    rm -f "$FRAMES_OUT" "$COUNTS_OUT"
    e2e_meter_config "$link" "clock real" "time-scale 1" "usb-request-ms $request"
    E2E_DRIVE_TIMEOUT=120 e2e_drive >/dev/null <<'DRIVE'
launch ${E2E_APP}
wait-window
menu 32779
wait-box "Transfer Complete!" info 90000
ok
menu 32771
wait-exit 0
DRIVE
    cp "$FRAMES_OUT" "$out/utility-$ms-1.frames"
    cp "$COUNTS_OUT" "$out/utility-$ms-1.counts"
    echo "bench: utility-$ms, usb-request-ms $request, done"
  done
  e2e_driver installed
  for ms in 16 2 1; do
    rm -f "$FRAMES_OUT" "$COUNTS_OUT"
    e2e_meter_config "$link" "clock real" "time-scale 1" "usb-request-ms $request"
    e2e_wine 120 "$(e2e_win "$WORK/kplx.exe")" load --json --latency "$ms" "$E2E_APP" >"$out/kplx-exe-$ms.json" \
      2>"$out/kplx-exe-$ms.err" || { cat "$out/kplx-exe-$ms.err"; echo "bench: kplx.exe at $ms ms failed"; exit 1; }
    cp "$FRAMES_OUT" "$out/kplx-exe-$ms-1.frames"
    cp "$COUNTS_OUT" "$out/kplx-exe-$ms-1.counts"
    echo "bench: kplx-exe-$ms, usb-request-ms $request, done"
  done
done

"$PYTHON" bench/report.py "$results" | tee "$results/table.md"
