#!/usr/bin/env bash
# Every test: unit tests under the sanitizers (kplx through the simulator and through libftdi1
# on emulated FT232R bridges among them), kplx's threads under ThreadSanitizer, bounded fuzzing, kplx's .deb, the shipped 32-bit
# programs' release checks, and the end-to-end tests of the win64 builds under wine64 in Xvfb.
# Ends with a table of the stages (tests run, passed, skipped, failed, minutes) and the totals.
# With CI=true in the environment a missing prerequisite fails the tests it would have skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
status=0
logs=$(mktemp -d "${TMPDIR:-/tmp}/kplx-test-all.XXXXXX")
trap 'rm -rf "$logs"' EXIT
[ "${CI:-}" = true ] && echo "CI=true: a missing prerequisite is a failure, not a skip"

# Each step says when it starts, in seconds since the first, so a slow stage shows in CI's log.
step() { echo; echo "=== [${SECONDS}s] $*"; }

# One row a stage: name, run, passed, skipped, failed, seconds, result.
rows=()
stage_name=""
stage_start=0
begin() { stage_name=$1; stage_start=$SECONDS; step "$2"; }
record() {   # record RUN PASSED SKIPPED FAILED RESULT
  rows+=("$stage_name|$1|$2|$3|$4|$((SECONDS - stage_start))|$5")
  [ "$5" = ok ] || status=1
}

# build PRESET [cmake --build arguments]: a stage whose build fails is recorded as such and
# its tests are not run.
build() {
  local preset=$1
  shift
  if cmake --preset "$preset" >"$logs/$preset.configure" 2>&1 && cmake --build "$@" -j"$jobs"; then
    return 0
  fi
  cat "$logs/$preset.configure"
  record 0 0 0 0 "build FAILED"
  return 1
}

# run_ctest [ctest arguments]: ctest with its output kept, read back for the stage's row. ctest
# counts a skipped test among the passed ones; here it is counted apart. A stage that failed
# while ctest counted no failed test (no tests found, ctest's own error) counts one failure, so
# the totals never read "0 failed" for a failed run.
run_ctest() {
  local log="$logs/$stage_name.ctest" rc=0
  ctest --no-tests=error "$@" 2>&1 | tee "$log" || rc=$?
  local summary total=0 failed=0 skipped
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$summary" ]; then
    failed=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
    total=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
  fi
  skipped=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped' "$log" || true)
  if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1
    [ -n "$summary" ] || total=0
  fi
  record "$total" $((total - failed - skipped < 0 ? 0 : total - failed - skipped)) "$skipped" "$failed" \
    "$([ "$rc" -eq 0 ] && echo ok || echo FAILED)"
}

begin native "native build and unit tests (ASan, UBSan, LeakSanitizer)"
if build native build/native; then
  run_ctest --test-dir build/native --output-on-failure -j"$jobs"
fi

begin tsan "tsan: kplx's threads (the station, the selection, the backends) under ThreadSanitizer"
if build tsan --preset tsan; then
  run_ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L tsan
fi

begin release "release: kplx for Linux, its .deb unpacked and run against emulated bridges"
if build release build/release; then
  run_ctest --test-dir build/release --output-on-failure
fi

begin fuzz "bounded fuzzing"
if build fuzz --preset fuzz; then   # the fuzz targets only
  rc=0
  bash tests/fuzz/run_bounded.sh build/fuzz "${KPLX_FUZZ_SECONDS:-10}" 2>&1 | tee "$logs/fuzz.out" || rc=$?
  # Its last line: "N targets run, N passed, N failed".
  counts=$(grep -E '^[0-9]+ targets run, [0-9]+ passed, [0-9]+ failed$' "$logs/fuzz.out" | tail -1 || true)
  read -r ran passed failed <<<"$(sed -E 's/^([0-9]+) targets run, ([0-9]+) passed, ([0-9]+) failed$/\1 \2 \3/' <<<"${counts:-0 targets run, 0 passed, 1 failed}")"
  [ "$rc" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
  record "$ran" "$passed" 0 "$failed" "$([ "$rc" -eq 0 ] && echo ok || echo FAILED)"
fi

begin win32 "win32: the shipped utility and kplx.exe, and their release checks"
if build win32 build/win32; then
  run_ctest --test-dir build/win32 --output-on-failure
fi

begin win64 "win64: end-to-end under wine64"
if build win64 build/win64; then
  run_ctest --test-dir build/win64 --output-on-failure -j2
fi

echo
echo "=== [${SECONDS}s] done"
echo
printf '%-8s %6s %7s %8s %7s %8s  %s\n' stage run passed skipped failed minutes result
all_passed=0 all_skipped=0 all_failed=0
for row in "${rows[@]}"; do
  IFS='|' read -r name run passed skipped failed seconds result <<<"$row"
  printf '%-8s %6s %7s %8s %7s %8s  %s\n' "$name" "$run" "$passed" "$skipped" "$failed" \
    "$(awk -v s="$seconds" 'BEGIN { printf "%.1f", s / 60 }')" "$result"
  all_passed=$((all_passed + passed))
  all_skipped=$((all_skipped + skipped))
  all_failed=$((all_failed + failed))
done
echo
if [ "$status" -eq 0 ]; then echo "all test groups passed"; else echo "some test groups FAILED"; fi
totals="$all_passed passed, $all_failed failed"
[ "$all_skipped" -eq 0 ] || totals+=", $all_skipped skipped"
echo "$totals"
exit "$status"
