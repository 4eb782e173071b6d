#!/usr/bin/env python3
"""The benchmark's table, from the frame logs and counts bench.sh leaves:
report.py RESULTS-FOLDER (with usb-0 and usb-1 in it, one a USB request cost)."""
import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frame_stats  # noqa: E402

# name in bench.sh, what, latency timer in ms
ROWS = [("utility-%d" % ms, "the utility, wine64", ms) for ms in (16, 2)]
ROWS += [("kplx-exe-%d" % ms, "kplx.exe, wine64", ms) for ms in (16, 2, 1)]
ROWS += [("kplx-sim-%d" % ms, "kplx, simulator backend", ms) for ms in (16, 2, 1)]
ROWS += [("kplx-libftdi-%d" % ms, "kplx, libftdi1 + emulated FT232R", ms) for ms in (16, 2, 1)]
ROWS += [("kplx-all-%d-%d" % (ms, n), "kplx --all, %d meter%s" % (n, "s" if n > 1 else ""), ms)
         for ms in (16, 2) for n in (1, 2, 4, 8)]
REQUEST_MS = (0, 1)


def usb_requests(folder, name):
    """The USB requests the first meter's bridge was asked for in the load (its counts-out)."""
    path = os.path.join(folder, name + "-1.counts")
    if not os.path.exists(path):
        return None
    for line in open(path):
        parts = line.split()
        if len(parts) == 2 and parts[0] == "usb-requests":
            return int(parts[1])
    return None


def main():
    top = sys.argv[1]
    found = {}
    requests = {}
    for ms_request in REQUEST_MS:
        folder = os.path.join(top, "usb-%d" % ms_request)
        for name in [r[0] for r in ROWS] + ["floor-%d" % ms for ms in (16, 2, 1)]:
            logs = sorted(glob.glob(os.path.join(folder, name + "-*.frames")))
            if logs:
                found[(name, ms_request)] = frame_stats.stats([frame_stats.load(p) for p in logs])
                requests[(name, ms_request)] = usb_requests(folder, name)
    print("| load | latency timer | USB request | USB requests | transfer | / wire bound | floor | / floor "
          "| / one meter | host per step, median | p99 |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for ms_request in REQUEST_MS:
        for name, what, ms in ROWS:
            s = found.get((name, ms_request))
            if s is None:
                continue
            floor = found.get(("floor-%d" % ms, ms_request))
            one = found.get((name.rsplit("-", 1)[0] + "-1", ms_request)) if name.startswith("kplx-all") else None
            n = requests.get((name, ms_request))
            print("| %s | %d ms | %d ms | %s | %.2f s | %.2f | %s | %s | %s | %.3f ms | %.3f ms |" % (
                what, ms, ms_request, "" if n is None else str(n), s["transfer_s"], s["ratio"],
                "%.2f s" % floor["transfer_s"] if floor else "",
                "%.3f" % (s["transfer_s"] / floor["transfer_s"]) if floor else "",
                "%.3f" % (s["transfer_s"] / one["transfer_s"]) if one else "",
                s["host_step_ms_median"], s["host_step_ms_p99"]))
    any_one = next(iter(found.values()))
    print()
    print("Wire-time bound: %d bytes out and %d in, 10 bits a byte at 115200 baud: %.2f s." % (
        any_one["bytes_out"], any_one["bytes_in"], any_one["wire_bound_s"]))
    print("USB request: the time each USB control request takes on the model (usb-request-ms); "
          "USB requests: those the meter's bridge was asked for in the load, its EEPROM's 64 words included.")
    print("Floor: the same load on the same model (bridge, latency timer, request cost) by a host that "
          "takes no time (the simulator's virtual clock).")


if __name__ == "__main__":
    main()
