// What became of a meter, as every layer speaks of it: its outcome, each attempt, the bridge's
// settings, and the progress its thread publishes while it loads. Written once by the session;
// the terminal, the JSON, the log and the exit code read the same records.
#pragma once

#include "kplx/common/meter_identity.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kplx {

// One name per cause, as the record's `result` gives it (outcomeName). `wouldLoad`: a dry run
// found the meter ready; nothing was sent. The last three are a job file's refusals (exit 9):
// nothing is sent to such a meter.
enum class Outcome {
    ok,
    wouldLoad,
    notAMeter,         // its EEPROM was read and is not a meter's
    unchecked,         // its EEPROM (or what the system lists of it) could not be read: it may be a meter
    portError,         // it cannot be opened, claimed or configured, or a frame cannot be sent
    busy,              // another program has it open
    sharedSerial,      // another device has its serial number
    nak,               // the meter answered NAK
    silent,            // the meter stopped answering
    badReply,          // the meter answered something else than ACK
    endNotConfirmed,
    unplugged,
    interrupted,
    wrongVersion,      // the meter's version is not one the job allows
    alreadyLoaded,     // the job has loaded this meter already
    quotaReached,      // the job has loaded as many meters as it may
    plantUnreachable,  // the job's promises could not be checked in the plant's database: nothing sent
};

const char *outcomeName(Outcome outcome);   // "ok", "would-load", "not-a-meter", ...
int exitCodeOf(Outcome outcome);
bool succeeded(Outcome outcome);            // ok, or a dry run's would-load
bool isRefusal(Outcome outcome);            // the device was not loaded because of what it is: no transfer was tried
bool isHandshake(Outcome outcome);          // nak, silent or bad-reply: exit code 5

// Every outcome, in the order of the enum (for the tests and the documentation's list).
std::vector<Outcome> allOutcomes();

struct TuningReport {
    int latencyFoundMs = -1;   // the bridge's latency timer at open (-1: it could not be read)
    int latencyMs = -1;        // in effect for the transfer (-1: unknown)
    bool restored = true;      // what was changed has been put back
    std::string problem;       // what could not be done ("" when all went as asked)
};

// What a meter's thread is doing, for the display's words while no block moves.
enum class MeterPhase : uint8_t {
    starting,         // its thread has begun: nothing to say yet
    checking,         // opened, its EEPROM read (the station)
    askingVersion,    // "VERSION"
    queued,           // waiting for one of the --jobs seats
    loading,          // its transfer, from "DATABASE" on
    waitingToRetry,   // an attempt failed: waiting for the meter to fall silent before the next
};

// What the display reads while the meter loads; written by the meter's own thread only.
struct MeterProgress {
    std::atomic<uint32_t> blocksSent{0};   // data blocks acknowledged in the current attempt
    std::atomic<uint32_t> attempt{1};
    std::atomic<uint32_t> attempts{1};     // allowed in all (--retries + 1)
    std::atomic<MeterPhase> phase{MeterPhase::starting};
    std::atomic<bool> waitedForSeat{false};   // it found every --jobs seat taken
    std::atomic<bool> done{false};
};

// One transfer from "DATABASE" on.
struct AttemptReport {
    Outcome outcome = Outcome::ok;
    std::string message;
    uint32_t framesSent = 0;
    double seconds = 0;        // from its first frame to its end
};

// Which meter, then what became of it. The meter's identity is its first part, so that its
// serial, location and slot read as the report's own.
struct MeterReport : MeterIdentity {
    MeterIdentity &meter() { return *this; }
    const MeterIdentity &meter() const { return *this; }

    bool versionAsked = false; // "VERSION" was sent (for the log and for a dry run)
    bool hasVersion = false;   // it answered
    std::string version;       // its answer, as it gave it
    std::string recordId;      // its record's id, given when its load was claimed; "" for a new one
    Outcome outcome = Outcome::ok;
    std::string message;       // one line, what it means for the meter, in the user's terms, without the serial
    std::string detail;        // the technical detail behind it ("" for none): shown after the message
    uint32_t framesSent = 0;   // frames written in the last attempt
    std::vector<AttemptReport> attempts;   // in order; none when no transfer began
    double seconds = 0;
    bool tuned = false;        // a transfer ran, so `tuning` tells what became of the settings
    TuningReport tuning;
    // It failed once a stop had been asked for, so the run ends with 130 rather than 8: decided
    // by its job as it ends, not by whoever reads the report later.
    bool failedStopping = false;
};

// The message with its detail, as one line: "message; detail".
std::string fullMessage(const MeterReport &report);

}  // namespace kplx
