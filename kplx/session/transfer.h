// One meter's transfer, the frames the utility sends it: purge, timeouts (6000 ms read, 100 ms
// write), then "DATABASE", every block and "END", each frame after dropping what the host holds
// of earlier replies and each waiting for its reply. With retries, a failed transfer starts again
// from "DATABASE" on the same port, once the meter has been silent for a whole read timeout.
#pragma once

#include "core/database.h"
#include "kplx/common/meter_report.h"
#include "kplx/link/link.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kplx {

// The bridge's latency timer for the transfer. The bridge sends a short reply at the timer's
// next expiry, so each ACK waits up to a whole period: 16 ms as the bridge comes, 2 ms here
// (FTDI advises against 1 ms, the USB frame's length). Put back as found before the port closes.
struct Tuning {
    uint8_t latencyMs = 2;    // 1 .. 255
};

struct SessionOptions {
    unsigned retries = 0;
    Tuning tuning;
};

// What ends a load early: `stop` once the frame in flight has its reply (nothing more is
// sent, no other attempt starts); `abandon` at once, giving up the wait for that reply. Either
// way the bridge is put back.
struct StopRequest {
    const std::atomic<bool> &stop;
    const std::atomic<bool> &abandon;
};

// Called from the meter's thread when an attempt fails and another follows.
using AttemptNotice = std::function<void(const std::string &message)>;

// Loads `database` through `link`, which is open, configured and holds a meter. The report
// names no meter: its load does (session/meter_load.h).
MeterReport loadMeter(link::MeterLink &link, const core::DatabaseView &database,
                      const SessionOptions &options, MeterProgress &progress, const StopRequest &stop,
                      const AttemptNotice &notice);

}  // namespace kplx
