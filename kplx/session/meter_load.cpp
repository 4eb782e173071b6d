// A chosen meter's job: its version, what the job file says of it, a dry run's verdict, or its
// transfer in a --jobs seat.
#include "kplx/session/meter_load.h"

#include "kplx/platform/threads.h"
#include "kplx/session/version_query.h"

namespace kplx {

namespace {

constexpr unsigned kSlotPollMs = 20;   // how often a queued meter looks for a free slot

}  // namespace

bool TransferSeats::tryAcquire()
{
    unsigned n = free_.load();
    while (n > 0)
        if (free_.compare_exchange_weak(n, n - 1))
            return true;
    return false;
}

MeterReport interruptedBeforeTransfer(const ChosenMeter &meter)
{
    MeterReport r;
    r.meter() = meter.meter;
    r.outcome = Outcome::interrupted;
    r.message = "interrupted before the transfer began";
    return r;
}

MeterReport runMeterLoad(ChosenMeter &meter, const core::DatabaseView &database, const LoadSettings &settings,
                        MeterProgress &progress, const StopRequest &stop, const AttemptNotice &notice)
{
    auto finished = [&](MeterReport r) {
        progress.done = true;
        r.failedStopping = !succeeded(r.outcome) && stop.stop;
        return r;
    };
    if (stop.stop)
        return finished(interruptedBeforeTransfer(meter));

    bool hasVersion = false;
    std::string version;
    link::Status failed = link::Status::ok;
    if (settings.askVersion) {
        progress.phase = MeterPhase::askingVersion;
        hasVersion = askVersion(*meter.link, version, &failed);
    }
    std::string recordId;   // given by the job's claim, when it keeps promises across stations
    const auto named = [&](MeterReport &r) {
        r.recordId = recordId;
        r.meter() = meter.meter;
        r.versionAsked = settings.askVersion;
        r.hasVersion = hasVersion;
        r.version = version;
    };
    if (failed != link::Status::ok) {
        // The port refused the question, or the meter went: not a meter without a version, and
        // nothing more is sent to it.
        MeterReport r;
        named(r);
        r.outcome = failed == link::Status::gone ? Outcome::unplugged : Outcome::portError;
        r.message = failed == link::Status::gone ? "the meter was unplugged while it was asked its version"
                                                 : "cannot ask the meter its version: " + meter.link->detail();
        return finished(r);
    }

    if (settings.gate != nullptr) {
        std::optional<MeterReport> refused = settings.gate->refusal(meter.meter.serial, hasVersion, version);
        if (!refused)
            refused = settings.dryRun ? settings.gate->reserve(true)   // a dry run only looks
                                      : settings.gate->reserve(meter.meter.serial, recordId);   // held until done() and settle()
        if (refused) {
            named(*refused);
            return finished(*refused);
        }
    }
    if (settings.dryRun) {
        MeterReport r;
        named(r);
        r.outcome = Outcome::wouldLoad;
        r.message = "would load " + std::to_string(database.size) + " bytes in " +
                    std::to_string(database.dataFrames()) + " blocks (a dry run: no DATABASE sent)";
        return finished(r);
    }

    if (settings.seats != nullptr && !settings.seats->tryAcquire()) {
        progress.phase = MeterPhase::queued;
        progress.waitedForSeat = true;
        while (!settings.seats->tryAcquire()) {
            if (stop.stop) {
                MeterReport r = interruptedBeforeTransfer(meter);
                named(r);
                if (settings.gate != nullptr)
                    settings.gate->done(meter.meter.serial, false);
                return finished(r);
            }
            platform::sleepMs(kSlotPollMs);
        }
    }
    MeterReport r = loadMeter(*meter.link, database, settings.session, progress, stop, notice);
    if (settings.seats != nullptr)
        settings.seats->release();
    if (settings.gate != nullptr)
        settings.gate->done(meter.meter.serial, r.outcome == Outcome::ok);
    named(r);
    r.failedStopping = !succeeded(r.outcome) && stop.stop;
    return r;
}

}  // namespace kplx
