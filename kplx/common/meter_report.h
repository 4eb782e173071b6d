// What became of a meter, as every layer speaks of it: its outcome, each attempt, the bridge's
// settings, and the progress its thread publishes while it loads. Written once by the session;
// the terminal, the JSON, the log and the exit code read the same records.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kplx {

// `wouldLoad`: a dry run found the meter ready; nothing was sent.
enum class Outcome { ok, wouldLoad, notAMeter, portError, handshake, endNotConfirmed, unplugged, interrupted };

const char *outcomeName(Outcome outcome);   // as in --json: "ok", "would-load", "not-a-meter", ...
int exitCodeOf(Outcome outcome);
bool succeeded(Outcome outcome);            // ok, or a dry run's would-load

struct TuningReport {
    int latencyFoundMs = -1;   // the bridge's latency timer at open (-1: it could not be read)
    int latencyMs = -1;        // in effect for the transfer (-1: unknown)
    bool restored = true;      // what was changed has been put back
    std::string problem;       // what could not be done ("" when all went as asked)
};

// What the display reads while the meter loads; written by the meter's own thread only.
struct MeterProgress {
    std::atomic<uint32_t> blocksSent{0};   // data blocks acknowledged in the current attempt
    std::atomic<uint32_t> attempt{1};
    std::atomic<bool> queued{false};       // waiting for one of the --jobs slots
    std::atomic<bool> done{false};
};

// One transfer from "DATABASE" on.
struct AttemptReport {
    Outcome outcome = Outcome::ok;
    std::string message;
    uint32_t framesSent = 0;
    double seconds = 0;        // from its first frame to its end
};

struct MeterReport {
    std::string serial;        // as the device has it; outputs show it escaped
    std::string location;      // where it is plugged in ("" where the system does not say)
    bool hasVersion = false;   // it answered "VERSION" (asked for the log and for a dry run)
    std::string version;       // its answer, as it gave it
    Outcome outcome = Outcome::ok;
    std::string message;       // one line, in the user's terms, without the serial
    uint32_t framesSent = 0;   // frames written in the last attempt
    std::vector<AttemptReport> attempts;   // in order; none when no transfer began
    double seconds = 0;
    bool tuned = false;        // a transfer ran, so `tuning` tells what became of the settings
    TuningReport tuning;
    // It failed once a stop had been asked for, so the run ends with 130 rather than 8: decided
    // by its job as it ends, not by whoever reads the report later.
    bool failedStopping = false;
};

}  // namespace kplx
