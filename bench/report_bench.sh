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

python3 - "$work/plant.jsonl" "$lines" >"$work/expected.json" <<'EOF'
import json, random, sys
path, lines = sys.argv[1], int(sys.argv[2])
random.seed(1187)
start = 1797120000000          # 2026-12-13T00:00:00Z
def iso(ms):
    s, m = divmod(ms, 1000)
    import time
    return time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(s)) + '.%03dZ' % m
template = ('{{"schema":1,"id":"{id:032x}","time":"{time}","station":"{station}","kplxVersion":"1.0.0",'
            '"job":"{job}","slot":{slot},"file":"jobs/../build/kplx-loader-meter.exe","databaseBytes":70085,'
            '"databaseSha256":"708e601afa85efb967fc3be90b557a04d1d41c9bee93bc0fb4051fd1103c79e7",'
            '"serial":{serial},"location":"1-2.{port}","versionAsked":true,"meterVersion":"KPLX Meter V2.10",'
            '"result":"{result}","passed":{passed},"exitCode":{code},"message":"{message}","framesSent":{frames},'
            '"attempts":[{attempts}],"seconds":{seconds:.3f},"latencyMs":2,"latencyFoundMs":16,'
            '"latencyRestored":true,"tuningProblem":null,"dryRun":{dry}}}\n')
attempt = '{{"result":"{r}","message":"{m}","framesSent":{f},"seconds":{s:.3f}}}'
ok_message = 'loaded 70085 bytes in 548 blocks'
fail_message = {'nak': 'the meter answered 0x15 (NAK) to block 42 of 548', 'silent': 'the meter did not answer block 301 of 548',
                'unplugged': 'the meter was unplugged at block 97 of 548'}
loads = meters = 0
written = 0
serial = 0
t = start
with open(path, 'w') as out:
    def write(**f):
        global written
        out.write(template.format(id=random.getrandbits(128), **f))
        written += 1
    while written < lines:
        t += random.randint(200, 900)
        station = random.randint(1, 8)
        port = random.randint(1, 8)
        job = 'WO-%d' % (1180 + (t - start) // (86400000 // 2))        # a work order every half day
        common = dict(time=iso(t), station='line-%d' % station, job=job, slot='"S%d"' % port, port=port)
        roll = random.random()
        if roll < 0.01:
            serial += 1
            write(**common, serial='"KP%07d"' % serial, result='would-load', passed='true', code=0,
                  message='would load 70085 bytes in 548 blocks (dry run: nothing sent)', frames=0, attempts='',
                  seconds=0.151, dry='true')
            continue
        if roll < 0.015:
            write(**common, serial='"FT%07d"' % random.randint(1, 99), result='not-a-meter', passed='false', code=3,
                  message='not a meter (an ordinary USB serial cable)', frames=0, attempts='', seconds=0.040, dry='false')
            continue
        if roll < 0.017:
            write(**common, serial='null', result='port-error', passed='false', code=4,
                  message='the port cannot be opened: no permission', frames=0, attempts='', seconds=0.010, dry='false')
            continue
        serial += 1
        meters += 1
        name = '"KP%07d"' % serial
        tries = 1
        while written < lines:
            loads += 1
            if random.random() < 0.04 and tries < 3:
                r = random.choice(['nak', 'silent', 'unplugged'])
                write(**common, serial=name, result=r, passed='false', code=5, message=fail_message[r], frames=43,
                      attempts=attempt.format(r=r, m=fail_message[r], f=43, s=0.6), seconds=0.612, dry='false')
                tries += 1
                t += random.randint(5000, 30000)
                common['time'] = iso(t)
                continue
            n = 2 if random.random() < 0.03 else 1
            secs = random.gauss(7.7, 0.05) + (n - 1) * 14.0
            atts = ','.join([attempt.format(r='nak', m=fail_message['nak'], f=43, s=0.6)] * (n - 1) +
                            [attempt.format(r='ok', m=ok_message, f=550, s=secs - 6.6 * (n - 1))])
            write(**common, serial=name, result='ok', passed='true', code=0, message=ok_message, frames=550,
                  attempts=atts, seconds=secs, dry='false')
            break
json.dump({'lines': written, 'loads': loads, 'meters': meters}, sys.stdout)
EOF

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
