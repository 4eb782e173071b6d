#!/usr/bin/env python3
"""A simulated shift for bench/station_soak.sh: soak_shift.py FOLDER [--scale S] [--seed N] [--hours H].

Two stations share one log: line-A with 24 sockets, line-B with 8. The shift runs in two
phases, one kplx per station each: phase 1 ends with the disk-full episode (every socket takes a
meter at once, and the log's disk fills while they load), phase 2 is the rest of the shift. Each
phase's simulator counts from its own kplx's start, so each has its own configuration.

On each socket meters come one after another at random: most are loaded and pulled out a while
later; 10 % are pulled out mid-load (half of those plugged back in within 200 ms and loaded);
5 % are ordinary FTDI cables; 2 % are held by another program for a few seconds, from their
plug-in on or after their load.

Writes, for each station and phase, STATION-pPHASE.cfg (the simulator's configuration) and
shift.json: every device with its station, phase, serial, port, kind and timeline (ms from its
phase's start), and the phases' lengths, for the checker."""
import argparse
import json
import os
import random

PHASE1_SHARE = 3 / 16.0             # of the shift; the disk fills near its end (90 min of 8 h)
BURST_BEFORE_END_MS = 105 * 1000    # every socket takes a meter this long before phase 1 ends
QUIET_BEFORE_BURST_MS = 90 * 1000   # and nothing else happens in the 90 s before that
PULL_BEFORE_END_MS = 30 * 1000      # the burst's meters leave this long before the end
LAST_PULL_BEFORE_END_MS = 60 * 1000
STATIONS = (("line-A", "KA", 24), ("line-B", "KB", 8))


def uniform_ms(rng, low_s, high_s):
    return int(rng.uniform(low_s, high_s) * 1000)


class Socket:
    """One socket's meters, one after another, within [start, end) of a phase."""

    def __init__(self, rng, station, prefix, port, phase):
        self.rng, self.station, self.prefix, self.port, self.phase = rng, station, prefix, port, phase
        self.devices = []

    def device(self, kind, timeline, held=()):
        return {"station": self.station, "phase": self.phase, "port": self.port, "kind": kind,
                "timeline": timeline, "held": list(held)}

    # One plug-in from `t`: its device and when the socket is free again.
    def plug_in(self, t):
        rng, roll = self.rng, self.rng.random()
        if roll < 0.05:
            end = t + uniform_ms(rng, 10, 40)
            return self.device("cable", [["in", t], ["out", end]]), end
        # Pulled out 5 to 7 s after the plug-in: a load starts about 0.3 s after it and takes 8 s.
        if roll < 0.10:
            pull = t + uniform_ms(rng, 5, 7)
            return self.device("pulled", [["in", t], ["out", pull]]), pull
        if roll < 0.15:
            pull = t + uniform_ms(rng, 5, 7)
            back = pull + rng.randint(20, 190)
            end = back + uniform_ms(rng, 30, 60)
            return self.device("replugged", [["in", t], ["out", pull], ["in", back], ["out", end]]), end
        if roll < 0.16:
            until = t + uniform_ms(rng, 2, 6)
            end = until + uniform_ms(rng, 30, 50)
            return self.device("held-at-plug-in", [["in", t], ["out", end]], [[t, until]]), end
        if roll < 0.17:
            start = t + uniform_ms(rng, 20, 24)
            until = start + uniform_ms(rng, 2, 6)
            end = until + uniform_ms(rng, 10, 20)
            return self.device("held-after-load", [["in", t], ["out", end]], [[start, until]]), end
        end = t + uniform_ms(rng, 30, 60)
        return self.device("meter", [["in", t], ["out", end]]), end

    def fill(self, start, end, gap):
        t = start + uniform_ms(self.rng, 1, gap)
        while True:
            dev, free = self.plug_in(t)
            if free > end:
                return
            self.devices.append(dev)
            t = free + uniform_ms(self.rng, 5, gap)


def generate(seed, shift_ms):
    rng = random.Random(seed)
    phase1_ms = int(shift_ms * PHASE1_SHARE)
    phase2_ms = shift_ms - phase1_ms
    devices = []
    for station, prefix, sockets in STATIONS:
        for n in range(1, sockets + 1):
            port = "1-%d.%d" % ((n - 1) // 12 + 1, (n - 1) % 12 + 1)
            s1 = Socket(rng, station, prefix, port, 1)
            s1.fill(0, phase1_ms - BURST_BEFORE_END_MS - QUIET_BEFORE_BURST_MS, 150)
            # The burst the disk-full episode meets: loading when the disk fills.
            at = phase1_ms - BURST_BEFORE_END_MS + rng.randint(0, 2000)
            s1.devices.append(s1.device("episode", [["in", at], ["out", phase1_ms - PULL_BEFORE_END_MS]]))
            s2 = Socket(rng, station, prefix, port, 2)
            s2.fill(30000, phase2_ms - LAST_PULL_BEFORE_END_MS, 150)
            devices += s1.devices + s2.devices
    counters = {}
    for d in devices:
        prefix = dict((s, p) for s, p, _ in STATIONS)[d["station"]]
        counters[prefix] = counters.get(prefix, 0) + 1
        d["serial"] = ("FT" if d["kind"] == "cable" else prefix) + "%06d" % counters[prefix]
    return devices, phase1_ms, phase2_ms


def config(devices, folder, scale):
    lines = ["time-scale %g" % scale, "link latency-ms 16 process-ms 1", "clock real", "release-finished"]
    for d in devices:
        base = os.path.join(folder, "devices", d["serial"])
        lines += ["device " + ("cable" if d["kind"] == "cable" else "meter"), "serial " + d["serial"],
                  "port " + d["port"], "frames-out %s.frames" % base, "calls-out %s.calls" % base,
                  "database-out %s.db" % base]
        for what, at in d["timeline"]:
            lines.append(("plug-in-at %d" if what == "in" else "pull-out-at %d") % at)
        for start, until in d["held"]:
            lines += ["held-from %d" % start, "held-until %d" % until]
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--scale", type=float, default=0.1)
    ap.add_argument("--seed", type=int, default=21)
    ap.add_argument("--hours", type=float, default=8, help="the shift's length (a shorter one to try the soak)")
    a = ap.parse_args()
    os.makedirs(os.path.join(a.folder, "devices"), exist_ok=True)
    devices, phase1_ms, phase2_ms = generate(a.seed, int(a.hours * 3600 * 1000))
    for station, _, _ in STATIONS:
        for phase in (1, 2):
            chosen = [d for d in devices if d["station"] == station and d["phase"] == phase]
            with open(os.path.join(a.folder, "%s-p%d.cfg" % (station, phase)), "w") as f:
                f.write(config(chosen, a.folder, a.scale))
    with open(os.path.join(a.folder, "shift.json"), "w") as f:
        json.dump({"scale": a.scale, "phaseMs": [phase1_ms, phase2_ms], "devices": devices}, f)
    plugins = {}
    for d in devices:
        plugins[d["station"]] = plugins.get(d["station"], 0) + sum(1 for w, _ in d["timeline"] if w == "in")
    print("soak: %s" % ", ".join("%s %d plug-ins" % kv for kv in sorted(plugins.items())))


if __name__ == "__main__":
    main()
