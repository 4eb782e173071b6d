// The station's loop: it looks at the devices whenever the watch wakes it, starts a thread for
// each new meter the plan says to load (with a job's slots, only at their ports), and reaps
// those that are done: a refusal that may clear re-arms its plug-in, a device gone ends it.
// It stops on Ctrl-C, after --count loads, or once the job's quota of ok loads is reached.
// With slots, the sinks hear of them, and a terminal's board shows what happens in each.
// Each turn of the loop tells the sinks it came round: a service manager's watchdog hears it.
#include "kplx/station/station.h"

#include "kplx/common/device_text.h"
#include "kplx/common/exit_codes.h"
#include "kplx/job/job_file.h"
#include "kplx/output/summary.h"
#include "kplx/output/wording.h"
#include "kplx/platform/interrupt.h"
#include "kplx/session/load_run.h"
#include "kplx/session/meter_load.h"
#include "kplx/session/meter_threads.h"
#include "kplx/session/selection.h"
#include "kplx/station/station_plan.h"
#include "kplx/link/device_watch.h"
#include "kplx/link/link.h"

#include <algorithm>
#include <map>
#include <memory>

namespace kplx {

namespace {

// A plug-in is noticed within this, at the latest (sooner where the system tells of it).
constexpr unsigned kLookMs = 200;

MeterReport notNamed(const MeterIdentity &meter)
{
    MeterReport r;
    r.meter() = meter;
    r.message = "not named with -s or -p: left alone";
    return r;
}

class Station {
public:
    explicit Station(const LoadOptions &o) : o_(o), run_(o), plan_(o.selection) {}

    int run()
    {
        if (int code = run_.open())
            return code;
        if (int code = run_.openBackend())
            return code;
        watch_ = link::makeDeviceWatch(run_.backend().usbEvents(), run_.backend().clockScale());

        if (run_.gate().hasSlots()) {
            std::vector<std::string> slots;
            for (const job::Slot &s : o_.job.slots.value)
                slots.push_back(shownText(s.name));
            sinks_.showSlots(slots);
        }
        {
            MeterThreads threads(sinks_, false);
            loop(threads);
        }
        sinks_.status("");
        sinks_.finishMeters();
        return finish();
    }

private:
    // A plug-in and its meter, named as it was first seen.
    struct PlugIn {
        link::DeviceInfo device;
        MeterIdentity meter;
    };
    // What a meter's thread tells the loop beyond its report: how its opening went.
    struct Started {
        link::DeviceInfo device;
        MeterIdentity meter;
        std::shared_ptr<Verdict> verdict;   // written by its thread, read once it is joined
    };

    void loop(MeterThreads &threads)
    {
        StopNotices stopNotices;
        bool listingFailed = false;
        for (;;) {
            bool settling = false;
            stopNotices.tell(sinks_, threads.running() > 0);   // before the meters the stop ended are reaped
            reap(threads);
            const bool stopping = platform::interrupted() || enough() || run_.logFailed() || quotaReached();
            if (stopping && threads.running() == 0) {
                for (const auto &p : pending_)
                    result(p.second);   // re-armed, not tried again: the refusal stands
                pending_.clear();
                return;
            }
            if (!stopping) {
                std::vector<link::DeviceInfo> listing;
                if (run_.backend().enumerate(listing) == link::Status::ok) {
                    if (listingFailed)
                        sinks_.complain("the devices can be listed again");
                    listingFailed = false;
                    const StationPlan::Changes changes = plan_.update(listing);
                    settling = changes.settling;
                    look(changes);
                } else if (!listingFailed) {
                    // Said once; the station keeps what it knows until a listing succeeds.
                    listingFailed = true;
                    sinks_.complain("cannot list the devices: " + run_.backend().detail());
                }
                startWaiting(threads);
            }
            threads.tellNotices();
            run_.tellDatabase();
            // Not idle while a new device settles: it is about to be loaded.
            idle(threads.running() == 0 && !stopping && !settling && waiting_.empty());
            sinks_.update();
            // From the loop itself, so that a service manager's watchdog sees this loop hang.
            sinks_.turned(StationTurn{tally_.records() - failed_, failed_, run_.databaseWaiting()});
            watch_->wait(settling ? kSettleMs : kLookMs);
        }
    }

    // --count N: N loads done, or under way (a refusal is not a load, so its place comes back).
    bool enough() const { return o_.count > 0 && loads_ >= o_.count; }
    bool full(const MeterThreads &threads) const
    {
        return (o_.count > 0 && loads_ + threads.running() >= o_.count) || run_.gate().placesLeft() <= threads.running();
    }

    // The job's quota of ok loads reached: the station stops as after --count, and says so once.
    bool quotaReached()
    {
        if (!run_.gate().quotaReached())
            return false;
        if (!toldQuota_) {
            toldQuota_ = true;
            const std::string text = "station: job " + run_.gate().name() + " has its quota of " +
                                     std::to_string(run_.gate().quota()) + " ok loads: stopping";
            sinks_.say(text);
            sinks_.stopping("quota", text);
        }
        return true;
    }

    void look(const StationPlan::Changes &changes)
    {
        for (const link::DeviceInfo &d : changes.left) {
            leftUnloaded(d);
            sinks_.meterLeft(run_.identify(d));
        }
        for (const link::DeviceInfo &d : changes.withheld)
            run_.say(d.openElsewhere ? "a device is open in another program; waiting"
                                     : deviceName(d) + ": " + d.problem + "; waiting");
        for (const link::DeviceInfo &d : changes.notMeters)
            run_.skipped(passedOver(d, run_.identify(d)));
        for (const link::DeviceInfo &d : changes.notNamed) {
            const MeterIdentity meter = run_.identify(d);
            if (run_.gate().takes(meter))
                run_.skipped(notNamed(meter));
            else
                run_.ignored(run_.gate().ignored(meter));
        }
        // A plug-in that waited for a place under --count and left meanwhile is not loaded.
        for (const link::DeviceInfo &d : changes.left)
            waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                          [&](const PlugIn &w) { return plugInKey(w.device) == plugInKey(d); }),
                           waiting_.end());
        for (const link::DeviceInfo &d : changes.load) {
            const MeterIdentity meter = run_.identify(d);
            if (run_.gate().takes(meter))
                waiting_.push_back({d, meter});
            else
                run_.ignored(run_.gate().ignored(meter));   // once per plug-in
        }
    }

    void startWaiting(MeterThreads &threads)
    {
        while (!waiting_.empty() && !full(threads)) {
            const link::DeviceInfo d = waiting_.front().device;
            const MeterIdentity meter = waiting_.front().meter;
            waiting_.erase(waiting_.begin());
            pending_.erase(plugInKey(d));   // a re-armed plug-in's new try gives its result
            auto verdict = std::make_shared<Verdict>(Verdict::meter);
            started_[threadsStarted_++] = Started{d, meter, verdict};
            threads.start(meter.withSlot(meter.described()), meter,
                          [this, d, meter, verdict](MeterProgress &progress, const StopRequest &stop,
                                                    const AttemptNotice &notice) {
                              return loadOne(d, meter, *verdict, progress, stop, notice);
                          });
        }
    }

    // The same steps as a load: open, the EEPROM's verdict, claim and configure, then the job.
    MeterReport loadOne(const link::DeviceInfo &d, const MeterIdentity &identity, Verdict &verdict, MeterProgress &progress,
                        const StopRequest &stop, const AttemptNotice &notice)
    {
        ChosenMeter meter{identity, nullptr};
        MeterReport refused;
        progress.phase = MeterPhase::checking;
        verdict = openMeter(run_.backend(), d, meter.meter, meter.link, refused, platform::interrupted);
        if (verdict != Verdict::meter) {
            refused.failedStopping = !succeeded(refused.outcome) && stop.stop;
            progress.done = true;
            return refused;
        }
        MeterReport r = runMeterLoad(meter, run_.database(), run_.loadSettings(), progress, stop, notice);
        meter.link.reset();   // the port closes as soon as the meter is done
        return r;
    }

    // Finished loads: their result line, their record, their place in the counts. A refusal
    // that may clear is not yet a result: its plug-in is offered again, a few times.
    void reap(MeterThreads &threads)
    {
        for (const MeterThreads::Finished &f : threads.reap()) {
            auto it = started_.find(f.index);
            const Started s = it->second;
            started_.erase(it);
            const std::string key = plugInKey(s.device);
            if (*s.verdict == Verdict::refusedForNow && !platform::interrupted() && plan_.rearm(s.device)) {
                pending_[key] = f.report;
                sinks_.complain(s.meter.described() + ": " + fullMessage(f.report) + "; trying again");
                continue;
            }
            pending_.erase(key);
            if (*s.verdict == Verdict::gone || f.report.outcome == Outcome::unplugged)
                plan_.ended(s.device);
            result(f.report);
            interrupted_ |= f.report.outcome == Outcome::interrupted || f.failedStopping;
        }
    }

    // A re-armed plug-in that left before its load: its last refusal is its result.
    void leftUnloaded(const link::DeviceInfo &d)
    {
        auto it = pending_.find(plugInKey(d));
        if (it == pending_.end())
            return;
        MeterReport report = it->second;
        pending_.erase(it);
        result(report);
    }

    // A meter's end: its record and line, and its place in the counts.
    void result(const MeterReport &report)
    {
        const Record record = run_.result(report);
        loads_ += isLoad(report) ? 1 : 0;
        if (!succeeded(report.outcome)) {
            ++failed_;
            jobRefusals_ += exitCodeOf(report.outcome) == kExitJobRefusal ? 1 : 0;
            // By serial and port: the idle line names no slot.
            lastFailure_ = (report.where().empty() ? "a device without a serial number" : report.where()) + " (" +
                           outcomeName(report.outcome) + ")";
            lastFailureRecord_ = record;
        }
        tally_.add(report);
    }

    // The idle station says what it waits for: on a terminal below the meters' lines, else a
    // line each time it falls idle (not while a meter loads), or an event.
    void idle(bool isIdle)
    {
        std::string line = isIdle ? idleLine() : "";
        // The database away: said in the idle line, or alone below the loading meters.
        const std::string database = run_.plantDbLine();
        if (!database.empty())
            line += (line.empty() ? "" : "; ") + database;
        sinks_.status(line);
        if (isIdle && !wasIdle_)
            sinks_.idle(IdleState{line, loads_, failed_, lastFailureRecord_, run_.databaseWaiting()});
        wasIdle_ = isIdle;
    }

    std::string waitingFor() const
    {
        std::string what = "waiting for meters";
        std::string names;
        for (const std::string &s : o_.selection.serials)
            names += (names.empty() ? "" : ", ") + shownText(rawText(s));
        for (const std::string &p : o_.selection.ports)
            names += (names.empty() ? "" : ", ") + std::string("port ") + shownText(p);
        if (!names.empty())
            what += " (" + names + ")";
        if (o_.count > 0)
            what += ", " + std::to_string(o_.count - std::min<unsigned>(loads_, o_.count)) + " load" +
                    (o_.count - loads_ == 1 ? "" : "s") + " to go";
        return what;
    }

    std::string idleLine() const
    {
        std::string line = "station: " + waitingFor() + " (Ctrl-C to stop); " + std::to_string(tally_.records() - failed_) +
                           " " + (o_.dryRun ? "would load" : "loaded") + ", " + std::to_string(failed_) + " failed";
        return lastFailure_.empty() ? line : line + ", last " + lastFailure_;
    }

    int finish()
    {
        // Stopped before the station had looked at what was plugged in: nothing was loaded
        // that would have been.
        if (platform::interrupted() && !plan_.settled() && tally_.records() == 0)
            return run_.fail(kExitInterrupted, "station: interrupted while starting, before any meter was loaded");
        const MeterSummary summary = tally_.summary();
        run_.say(wrapped("station: " + std::to_string(summary.records) + " plug-in" + (summary.records == 1 ? "" : "s") +
                             ", " + std::to_string(summary.loads) + " load" + (summary.loads == 1 ? "" : "s") + ", " +
                             std::to_string(summary.failed) + " failed; " + summaryLine(summary, o_.dryRun, true),
                         kResultWidth, 5, 0));
        const int failedCode = jobRefusals_ == failed_ ? kExitJobRefusal : kExitSomeFailed;
        return run_.end(interrupted_ ? kExitInterrupted : failed_ > 0 ? failedCode : kExitOk, summary);
    }

    const LoadOptions &o_;
    LoadRun run_;
    Sink &sinks_ = run_.sinks();
    StationPlan plan_;
    std::unique_ptr<link::DeviceWatch> watch_;
    std::map<size_t, Started> started_;            // by MeterThreads' index, until reaped
    size_t threadsStarted_ = 0;
    std::map<std::string, MeterReport> pending_;   // re-armed plug-ins' last refusal, by plug-in key
    std::vector<PlugIn> waiting_;                  // plug-ins to load once --count leaves a place
    MeterTally tally_;                             // each meter's last result, and the counts
    unsigned loads_ = 0;                           // done, towards --count
    size_t failed_ = 0;
    std::string lastFailure_;          // named in the idle line
    Record lastFailureRecord_;         // null before any
    size_t jobRefusals_ = 0;           // failures that are the job's refusals
    bool interrupted_ = false;
    bool wasIdle_ = false;
    bool toldQuota_ = false;
};

}  // namespace

int runStation(const LoadOptions &options)
{
    return Station(options).run();
}

}  // namespace kplx
