#!/usr/bin/env bash
# Every test: unit tests under the sanitizers (kplx through the simulator and through libftdi1
# on emulated FT232R bridges among them), kplx's threads under ThreadSanitizer, bounded fuzzing, kplx's .deb, the shipped 32-bit
# programs' release checks, and the end-to-end tests of the win64 builds under wine64 in Xvfb.
#
# The builds run one after another, each with every core; a stage's tests run beside the builds
# that follow it, since most of their time is a meter's wire or the utility's ticks, not the
# processor. Each stage's test output is printed whole once its tests end.
# Ends with a table of the stages (tests run, passed, skipped, failed, minutes) and the totals.
# With CI=true in the environment a missing prerequisite fails the tests it would have skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
logs=$(mktemp -d "${TMPDIR:-/tmp}/kplx-test-all.XXXXXX")
trap 'rm -rf "$logs"' EXIT
[ "${CI:-}" = true ] && echo "CI=true: a missing prerequisite is a failure, not a skip"

# Each step says when it starts, in seconds since the first, so a slow stage shows in CI's log.
step() { echo; echo "=== [${SECONDS}s] $*"; }

stages=()

# record STAGE RUN PASSED SKIPPED FAILED BUILD-SECONDS TEST-SECONDS RESULT: the stage's row, in a
# file, since tests that run in the background cannot set this shell's variables.
record() { echo "$*" >"$logs/$1.row"; }

# build STAGE PRESET [configure arguments] -- [build arguments]: true when it built; a failed
# build is the stage's row.
build() {
  local stage=$1 preset=$2 start=$SECONDS
  shift 2
  local configure=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  stages+=("$stage")
  if cmake --preset "$preset" "${configure[@]}" >"$logs/$stage.configure" 2>&1 &&
    cmake --build "$@" -j"$jobs"; then
    echo $((SECONDS - start)) >"$logs/$stage.build-seconds"
    return 0
  fi
  cat "$logs/$stage.configure"
  record "$stage" 0 0 0 0 $((SECONDS - start)) 0 "build FAILED"
  return 1
}

# counted_ctest STAGE [ctest arguments]: ctest with its output kept, read back for the stage's
# row. ctest counts a skipped test among the passed ones; here it is counted apart. A stage that
# failed while ctest counted no failed test (no tests found, ctest's own error) counts one
# failure, so the totals never read "0 failed" for a failed run.
counted_ctest() {
  local stage=$1 start=$SECONDS rc=0
  shift
  local log="$logs/$stage.out"
  ctest --no-tests=error "$@" >"$log" 2>&1 || rc=$?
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
  record "$stage" "$total" $((total - failed - skipped < 0 ? 0 : total - failed - skipped)) "$skipped" "$failed" \
    "$(cat "$logs/$stage.build-seconds")" $((SECONDS - start)) "$([ "$rc" -eq 0 ] && echo ok || echo FAILED)"
}

# bounded_fuzz STAGE: every fuzz target for KPLX_FUZZ_SECONDS (default 10) each. Its last
# line: "N targets run, N passed, N failed".
bounded_fuzz() {
  local stage=$1 start=$SECONDS rc=0 counts ran passed failed
  bash tests/fuzz/run_bounded.sh build/fuzz "${KPLX_FUZZ_SECONDS:-10}" >"$logs/$stage.out" 2>&1 || rc=$?
  counts=$(grep -E '^[0-9]+ targets run, [0-9]+ passed, [0-9]+ failed$' "$logs/$stage.out" | tail -1 || true)
  read -r ran passed failed <<<"$(sed -E 's/^([0-9]+) targets run, ([0-9]+) passed, ([0-9]+) failed$/\1 \2 \3/' <<<"${counts:-0 targets run, 0 passed, 1 failed}")"
  [ "$rc" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
  record "$stage" "$ran" "$passed" 0 "$failed" "$(cat "$logs/$stage.build-seconds")" $((SECONDS - start)) \
    "$([ "$rc" -eq 0 ] && echo ok || echo FAILED)"
}

# beside FUNCTION STAGE ARGUMENTS...: the stage's tests, in the background.
beside() { "$@" & echo $! >"$logs/$2.pid"; }

step "native: build (ASan, UBSan, LeakSanitizer)"
if build native native -- build/native; then
  step "native: unit tests, beside the builds that follow"
  beside counted_ctest native --test-dir build/native --output-on-failure -j"$jobs"
fi

# The cross builds pack the sample with a kplx built for this machine: the native build's.
pack_with=()
[ -x build/native/bin/kplx ] && pack_with=(-DKPLX_PACK_WITH="$PWD/build/native/bin/kplx")

step "win64: build (the end-to-end tests under wine64)"
if build win64 win64 "${pack_with[@]}" -- build/win64; then
  step "win64: end-to-end tests under wine64, beside the builds that follow"
  beside counted_ctest win64 --test-dir build/win64 --output-on-failure -j2
fi

step "tsan: build (kplx's threads under ThreadSanitizer)"
if build tsan tsan -- --preset tsan; then
  step "tsan: the station, the selection, the backends and the database's sender, beside the builds that follow"
  beside counted_ctest tsan --test-dir build/tsan --output-on-failure -j"$jobs" -L tsan
fi

step "release: build (kplx for Linux and its .deb)"
if build release release -- build/release; then
  step "release: the .deb unpacked and run against emulated bridges, beside the builds that follow"
  beside counted_ctest release --test-dir build/release --output-on-failure
fi

step "fuzz: build (the fuzz targets only)"
if build fuzz fuzz -- --preset fuzz; then
  step "fuzz: bounded fuzzing, beside the build that follows"
  beside bounded_fuzz fuzz
fi

step "win32: build (the shipped utility and kplx.exe)"
if build win32 win32 "${pack_with[@]}" -- build/win32; then
  step "win32: release checks"
  counted_ctest win32 --test-dir build/win32 --output-on-failure
fi

step "waiting for the tests still running"
for stage in "${stages[@]}"; do
  [ -f "$logs/$stage.pid" ] && wait "$(cat "$logs/$stage.pid")" || true
done

# Each stage's test output, in the stages' order.
for stage in "${stages[@]}"; do
  [ -f "$logs/$stage.out" ] || continue
  echo
  echo "=== $stage: test output"
  cat "$logs/$stage.out"
done

echo
echo "=== [${SECONDS}s] done"
echo
printf '%-8s %6s %7s %8s %7s %10s %10s  %s\n' stage run passed skipped failed "build min" "tests min" result
status=0 all_passed=0 all_skipped=0 all_failed=0
minutes() { awk -v s="$1" 'BEGIN { printf "%.1f", s / 60 }'; }
for stage in "${stages[@]}"; do
  if [ -f "$logs/$stage.row" ]; then
    read -r _ run passed skipped failed build_s tests_s result <"$logs/$stage.row"
  else   # its tests never recorded a row: they did not run to the end
    read -r run passed skipped failed build_s tests_s result <<<"0 0 0 1 0 0 FAILED"
  fi
  printf '%-8s %6s %7s %8s %7s %10s %10s  %s\n' "$stage" "$run" "$passed" "$skipped" "$failed" \
    "$(minutes "$build_s")" "$(minutes "$tests_s")" "$result"
  [ "$result" = ok ] || status=1
  all_passed=$((all_passed + passed))
  all_skipped=$((all_skipped + skipped))
  all_failed=$((all_failed + failed))
done
echo
echo "in all $(minutes "$SECONDS") minutes, set-up included; a stage's tests ran beside the builds after it"
if [ "$status" -eq 0 ]; then echo "all test groups passed"; else echo "some test groups FAILED"; fi
totals="$all_passed passed, $all_failed failed"
[ "$all_skipped" -eq 0 ] || totals+=", $all_skipped skipped"
echo "$totals"
exit "$status"
