#!/usr/bin/env bash
# The tests that plug meters in and pull them out on the simulator's timeline, run again and
# again on a busy machine: kplx's and the record's tests (native) and kplx's threads under
# ThreadSanitizer, ROUNDS times (default 5) beside two busy loops. A test that leans on the
# real clock rather than on an event shows here. Says each round's result; exits 1 if any failed.
#   tests/stress.sh [ROUNDS]    (KPLX_STRESS_JOBS: build jobs, default 1; KPLX_STRESS_TESTS:
#                               tests at once, default 2, beside the two loops)
set -uo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
jobs=${KPLX_STRESS_JOBS:-1}
tests=${KPLX_STRESS_TESTS:-2}

build() {   # build PRESET TARGET...
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null && cmake --build "build/$preset" --target "$@" -j"$jobs" >/dev/null
}
build native kplx kplx_tests record_tests || { echo "stress: the native build failed" >&2; exit 1; }
build tsan kplx kplx_thread_tests record_thread_tests || { echo "stress: the tsan build failed" >&2; exit 1; }

# The busy loops go with the script, however it ends.
busy=()
trap 'kill "${busy[@]}" 2>/dev/null; wait 2>/dev/null' EXIT
yes >/dev/null &
busy+=($!)
yes >/dev/null &
busy+=($!)

# "N tests passed of M", from ctest's summary line.
tail_count() { grep -E '^[0-9]+% tests passed' "$1" | tail -1 | sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 failed of \2/'; }

logs=$(mktemp -d "${TMPDIR:-/tmp}/kplx-stress.XXXXXX")
failed=0
for round in $(seq 1 "$rounds"); do
  native=ok tsan=ok
  ctest --test-dir build/native --no-tests=error -j"$tests" -L 'kplx|record' >"$logs/native.$round" 2>&1 || native=FAILED
  ctest --test-dir build/tsan --no-tests=error -j"$tests" -L tsan >"$logs/tsan.$round" 2>&1 || tsan=FAILED
  echo "stress: round $round of $rounds: native $native ($(tail_count "$logs/native.$round")), tsan $tsan ($(tail_count "$logs/tsan.$round"))"
  if [ "$native$tsan" != okok ]; then
    failed=1
    grep -h -E '\*\*\*(Failed|Timeout|Exception)' "$logs/native.$round" "$logs/tsan.$round" | head -20
  fi
done
echo "stress: logs in $logs"
exit "$failed"
