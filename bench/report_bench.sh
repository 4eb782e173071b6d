#!/usr/bin/env bash
# kplx report on a log of 1,000,000 lines: its time, CPU time and peak memory (GNU time's maximum
# resident set size), by job and by hour with the HTML page, against the same report on a one-line log
# (what the program takes before any record). The log is schema-1 records as kplx writes them,
# about 700 bytes each: eight stations of eight slots over about six days, each meter loaded
# once, 4 % failing first and plugged in again, 3 % needing a retry, dry runs, cables and
# records without a serial among them. The report's totals are checked against what the
# generator wrote; a mismatch fails the benchmark.
#   bash bench/report_bench.sh [LINES]
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-1000000}
bash scripts/setup.sh >/dev/null
cmake --preset release >/dev/null
cmake --build build/release -j2 --target kplx >/dev/null
kplx=$PWD/build/release/bin/kplx

work=$(mktemp -d "${TMPDIR:-/tmp}/kplx-report-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 bench/report_log.py "$work/plant.jsonl" "$lines" >"$work/expected.json"

expected_loads=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["loads"])' "$work/expected.json")
expected_meters=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["meters"])' "$work/expected.json")
size=$(stat -c %s "$work/plant.jsonl")
echo "report bench: $lines lines, $((size / 1000000)) MB, $expected_meters meters, $expected_loads loads"

# measure NAME ARGS...: kplx report under GNU time; prints seconds and peak RSS.
measure() {
  local name=$1
  shift
  /usr/bin/time -v -o "$work/$name.time" "$kplx" report "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    { cat "$work/$name.err"; echo "report bench: $name failed"; exit 1; }
  local seconds cpu rss
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$work/$name.time")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$work/$name.time")
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/$name.time")
  echo "| $name | $seconds s | $cpu s | $rss MB |"
}

head -1 "$work/plant.jsonl" >"$work/one.jsonl"
# On a shared machine the wall-clock time waits for other work; the CPU time does not.
echo "| report | time | CPU time | peak RSS |"
echo "|---|---|---|---|"
measure one-line "$work/one.jsonl" --json
measure by-job "$work/plant.jsonl" --json
measure by-hour-html "$work/plant.jsonl" --by hour --html "$work/plant.html"

for run in by-job; do
  python3 - "$work/$run.out" "$expected_loads" "$expected_meters" <<'EOF' || { echo "report bench: the totals are wrong"; exit 1; }
import json, sys
total = json.load(open(sys.argv[1]))['total']
if total['loads'] != int(sys.argv[2]) or total['meters'] != int(sys.argv[3]):
    sys.exit('report: %d loads of %d meters' % (total['loads'], total['meters']))
EOF
done
[ -s "$work/plant.html" ] || { echo "report bench: no page"; exit 1; }
echo "report bench: totals as generated"
