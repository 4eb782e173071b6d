#!/usr/bin/env bash
# The tests that plug meters in and pull them out on the simulator's timeline, run again and
# again on a busy machine: kplx's and the record's tests (native) and kplx's threads under
# ThreadSanitizer, ROUNDS times (default 5) beside two busy loops. A test that leans on the
# real clock rather than on an event shows here. Says each round's result; exits 1 if any failed.
#   tests/stress.sh [ROUNDS]    (KPLX_STRESS_JOBS: build jobs, default 1)
set -uo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
jobs=${KPLX_STRESS_JOBS:-1}

build() {   # build PRESET TARGET...
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null && cmake --build "build/$preset" --target "$@" -j"$jobs" >/dev/null
}
build native kplx kplx_tests record_tests || { echo "stress: the native build failed" >&2; exit 1; }
build tsan kplx kplx_thread_tests || { echo "stress: the tsan build failed" >&2; exit 1; }

# The busy loops go with the script, however it ends.
busy=()
trap 'kill "${busy[@]}" 2>/dev/null; wait 2>/dev/null' EXIT
yes >/dev/null &
busy+=($!)
yes >/dev/null &
busy+=($!)

logs=$(mktemp -d "${TMPDIR:-/tmp}/kplx-stress.XXXXXX")
failed=0
for round in $(seq 1 "$rounds"); do
  native=ok tsan=ok
  ctest --test-dir build/native --no-tests=error -L 'kplx|record' >"$logs/native.$round" 2>&1 || native=FAILED
  ctest --test-dir build/tsan --no-tests=error -L tsan >"$logs/tsan.$round" 2>&1 || tsan=FAILED
  echo "stress: round $round of $rounds: native $native, tsan $tsan"
  if [ "$native$tsan" != okok ]; then
    failed=1
    grep -h -E '\*\*\*(Failed|Timeout|Exception)' "$logs/native.$round" "$logs/tsan.$round" | head -20
  fi
done
echo "stress: logs in $logs"
exit "$failed"
