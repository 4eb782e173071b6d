// A chosen meter's work once selection has it open, claimed and configured, the same for a
// load and for the station: its answer to "VERSION" when the log, a dry run or a job's
// meter-versions want it, what the job says of it, then, unless this is a dry run, its transfer
// in one of the --jobs seats.
#pragma once

#include "core/database.h"
#include "kplx/session/job_gate.h"
#include "kplx/session/selection.h"
#include "kplx/session/transfer.h"

#include <atomic>

namespace kplx {

// --jobs N: at most N transfers at once; the others wait for a seat.
class TransferSeats {
public:
    explicit TransferSeats(unsigned count) : free_(count) {}
    bool tryAcquire();
    void release() { free_.fetch_add(1); }

private:
    std::atomic<unsigned> free_;
};

struct LoadSettings {
    SessionOptions session;
    bool askVersion = false;           // for the log, and a dry run's report
    bool dryRun = false;               // no "DATABASE": the meter is reported as would-load
    TransferSeats *seats = nullptr;    // null: no limit
    JobGate *gate = nullptr;           // the job's rules; null: no job
};

// Runs in the meter's own thread; marks `progress` done at the end, whatever the outcome, and
// says in the report whether it failed once a stop had been asked for (before its port closes).
MeterReport runMeterLoad(ChosenMeter &meter, const core::DatabaseView &database, const LoadSettings &settings,
                        MeterProgress &progress, const StopRequest &stop, const AttemptNotice &notice);

// The report of a chosen meter that a stop kept from its transfer.
MeterReport interruptedBeforeTransfer(const ChosenMeter &meter);

}  // namespace kplx
