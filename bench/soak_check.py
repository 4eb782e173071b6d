#!/usr/bin/env python3
"""The soak's checker: soak_check.py FOLDER DATABASE. Exits 1 if any check fails.

Reads what bench/station_soak.sh left in FOLDER: shift.json (every device's station, phase, kind
and timeline), the shared log, each device's own record from the simulator (calls-out: its
plug-ins, opens and closes; frames-out: every frame and reply of every plug-in; database-out:
what its last plug-in kept), the stations' stderr and runs.json (exit codes, memory, threads).
Every count is printed.

A device's plug-ins are its timeline's; the simulator's calls-out must show as many. Its log
records, in the log's order, are its plug-ins' results in order (a device's plug-ins follow one
another). A plug-in's frames are those between it and the next. A load holds the database when
its frames show one DATABASE, every block after it acknowledged (ACK first in the reply) and
the blocks' payloads beginning with the database's bytes, and an END answered with SUCCESS."""
import collections
import json
import os
import re
import sys

DATABASE, END, SUCCESS = b"DATABASE", b"END", b"SUCCESS"
ACK = 0x06
MISSING = re.compile(r"records? (?:is|are) missing from .*?, so (?:this load is|these loads are) not on record: (.*)$")


class Checks:
    def __init__(self):
        self.failed = []

    def expect(self, ok, what):
        if not ok:
            self.failed.append(what)
        return ok


def frames_of(path):
    rows = []
    if not os.path.exists(path):
        return rows
    for line in open(path):
        p = line.split()
        if len(p) >= 6:
            rows.append((float(p[0]), bytes.fromhex(p[2]), b"" if p[5] == "-" else bytes.fromhex(p[5])))
    return rows


def load_of(rows, database):
    """What one plug-in's frames did: (DATABASE frames, whether the whole database is held)."""
    starts = [i for i, (_, f, _) in enumerate(rows) if f[2:-1] == DATABASE]
    if len(starts) != 1:
        return len(starts), False
    kept, ended = b"", False
    for _, f, reply in rows[starts[0]:]:
        if not reply or reply[0] != ACK:
            return 1, False
        payload = f[2:-1]
        if payload == END:
            ended = SUCCESS in reply
            break
        if payload != DATABASE:
            kept += payload
    return 1, ended and kept[:len(database)] == database


def plug_ins(device):
    return [at for what, at in device["timeline"] if what == "in"]


def split_by_plug_in(rows, starts):
    parts = [[] for _ in starts]
    for r in rows:
        i = max((k for k, s in enumerate(starts) if s <= r[0]), default=None)
        if i is not None:
            parts[i].append(r)
    return parts


def missing_named(folder, station):
    """The meters a phase-1 station said its log lacks (serial as shown)."""
    named = []
    err = os.path.join(folder, "%s-p1.err" % station)
    for line in open(err, errors="replace"):
        m = MISSING.search(line.rstrip("\n"))
        if m:
            named += [n.split(" at ")[0] for n in m.group(1).split(", ")]
    return named


def read_log(path, c):
    lines = open(path, "rb").read().split(b"\n")
    c.expect(lines[-1] == b"", "the log ends without a newline: a torn last line")
    records, torn = [], 0
    for raw in lines[:-1]:
        try:
            records.append(json.loads(raw))
        except ValueError:
            torn += 1
    c.expect(torn == 0, "%d torn log lines" % torn)
    return records, torn


def check_devices(shift, folder, database, records, named, c, starts_s):
    by_meter = collections.defaultdict(list)
    for r in records:
        by_meter[(r["station"], r["serial"])].append(r)
    counts = collections.Counter()
    for d in shift["devices"]:
        starts = plug_ins(d)
        base = os.path.join(folder, "devices", d["serial"])
        calls = open(base + ".calls").read().split("\n") if os.path.exists(base + ".calls") else []
        counts["plug-ins"] += len(starts)
        c.expect(calls.count("plug-in") == len(starts), "%s: the simulator saw %d plug-ins, the shift has %d" %
                 (d["serial"], calls.count("plug-in"), len(starts)))
        mine = by_meter.pop((d["station"], d["serial"]), [])
        if d["kind"] == "cable":
            counts["cables"] += 1
            c.expect(not mine and calls.count("open") == 0, "%s: a cable was opened or logged" % d["serial"])
            continue
        # calls-out between one plug-in and the next: a meter the station saw was opened.
        segments = "\n".join(calls).split("plug-in")[1:]
        counts["meter plug-ins never opened"] += sum(1 for s in segments if "open" not in s)
        parts = split_by_plug_in(frames_of(base + ".frames"), starts)
        expected = len(starts)
        if d["serial"] in named.get(d["station"], ()):
            counts["records missing, named by the stopped station"] += 1
            c.expect(d["kind"] == "episode" and not mine, "%s: named as missing but %s" % (d["serial"], d["kind"]))
            expected = 0
        c.expect(len(mine) == expected, "%s (%s): %d records for %d plug-ins" % (d["serial"], d["kind"], len(mine), expected))
        for i, rows in enumerate(parts):
            if rows:
                free = max([starts[i]] + [u for f, u in d["held"] if f <= starts[i] < u])
                starts_s.append((rows[0][0] - free) / 1000.0)   # its first frame's last byte
            databases, held = load_of(rows, database)
            counts["plug-ins with DATABASE twice"] += databases > 1
            c.expect(databases <= 1, "%s: DATABASE %d times in plug-in %d" % (d["serial"], databases, i + 1))
            if i < len(mine):
                ok = mine[i]["result"] == "ok"
                counts["records ok"] += ok
                counts["records ok whose meter holds the database"] += ok and held
                c.expect(ok == held, "%s plug-in %d: logged %s, its frames %s the database" %
                         (d["serial"], i + 1, mine[i]["result"], "hold" if held else "do not hold"))
        if mine and mine[-1]["result"] == "ok":
            kept = open(base + ".db", "rb").read()
            c.expect(kept[:len(database)] == database, "%s: database-out lacks the database" % d["serial"])
    for key, extra in by_meter.items():
        c.expect(False, "%d records of %s at %s match no plug-in" % (len(extra), key[1], key[0]))
        counts["records matching no plug-in"] += len(extra)
    return counts


def main():
    folder, database = sys.argv[1], open(sys.argv[2], "rb").read()
    shift = json.load(open(os.path.join(folder, "shift.json")))
    runs = json.load(open(os.path.join(folder, "runs.json")))
    c = Checks()
    records, torn = read_log(os.path.join(folder, "log", "shift.jsonl"), c)
    stations = sorted({d["station"] for d in shift["devices"]})
    named = {s: missing_named(folder, s) for s in stations}
    starts_s = []
    counts = check_devices(shift, folder, database, records, named, c, starts_s)

    print("soak: %d log lines, %d torn" % (len(records) + torn, torn))
    for s in stations:
        mine = [r for r in records if r["station"] == s]
        print("soak: %s: %d plug-ins, %d records (%s)" % (
            s, sum(len(plug_ins(d)) for d in shift["devices"] if d["station"] == s), len(mine),
            ", ".join("%s %d" % kv for kv in sorted(collections.Counter(r["result"] for r in mine).items()))))
    starts_s.sort()
    if starts_s:
        print("soak: plug-in (or the end of a hold) to the meter's first frame, simulated: median %.2f s, "
              "99th percentile %.2f s, max %.2f s" % (starts_s[len(starts_s) // 2], starts_s[int(len(starts_s) * 0.99)],
                                                     starts_s[-1]))
    kinds = collections.Counter(d["kind"] for d in shift["devices"])
    print("soak: devices: " + ", ".join("%s %d" % kv for kv in sorted(kinds.items())))
    for k in sorted(counts):
        print("soak: %s: %d" % (k, counts[k]))
    said = sum(open(os.path.join(folder, f), errors="replace").read().count("a device is open in another program; waiting")
               for f in os.listdir(folder) if f.endswith(".out"))
    print("soak: \"a device is open in another program; waiting\" said %d times (%d meters held from their plug-in, "
          "%d after their load)" % (said, kinds["held-at-plug-in"], kinds["held-after-load"]))
    for s in stations:
        p1 = runs["%s-p1" % s]
        print("soak: %s phase 1: exit %d, names %d meters whose records are missing" % (s, p1["exit"], len(named[s])))
        c.expect(p1["exit"] == 2, "%s: the disk-full episode ended it with exit %d, not 2" % (s, p1["exit"]))
        c.expect(len(named[s]) > 0, "%s: no message naming the records missing" % s)
        p2 = runs["%s-p2" % s]
        print("soak: %s phase 2: exit %d" % (s, p2["exit"]))
        c.expect(p2["exit"] in (0, 8), "%s phase 2: exit %d" % (s, p2["exit"]))
    a = runs["line-A-p2"]
    growth = (a["rssEndKb"] - a["rssAfter100Kb"]) / 1024.0
    print("soak: line-A's memory: %.1f MB after its first 100 plug-ins, %.1f MB after the shift (%+.1f MB)" % (
        a["rssAfter100Kb"] / 1024.0, a["rssEndKb"] / 1024.0, growth))
    print("soak: line-A's threads: %d idle at the start, %d after the shift" % (a["threadsIdle"], a["threadsEnd"]))
    c.expect(growth <= 5.0, "line-A's memory grew %.1f MB over the shift" % growth)
    c.expect(a["threadsEnd"] == a["threadsIdle"], "line-A's threads are not back to idle")
    for f in c.failed[:40]:
        print("soak: FAILED: " + f)
    if len(c.failed) > 40:
        print("soak: FAILED: ... and %d more" % (len(c.failed) - 40))
    print("soak: %s" % ("passed" if not c.failed else "%d checks failed" % len(c.failed)))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
