// The station's loop: it looks at the devices whenever the watch wakes it, starts a thread for
// each new meter the plan says to load, and reaps those that are done: a refusal that may
// clear re-arms its plug-in, a device gone ends it.
#include "kplx/station/station.h"

#include "kplx/common/device_text.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/progress.h"
#include "kplx/output/wording.h"
#include "kplx/platform/interrupt.h"
#include "kplx/session/load_run.h"
#include "kplx/session/meter_job.h"
#include "kplx/session/meter_threads.h"
#include "kplx/session/selection.h"
#include "kplx/station/station_plan.h"
#include "link/device_watch.h"
#include "link/link.h"

#include <map>
#include <memory>

namespace kplx {

namespace {

// A plug-in is noticed within this, at the latest (sooner where the system tells of it).
constexpr unsigned kLookMs = 200;

std::string where(const link::DeviceInfo &d)
{
    std::string name = d.serial.empty() ? "a device without a serial number" : shownText(d.serial);
    return d.location.empty() ? name : name + " at " + d.location;
}

class Station {
public:
    explicit Station(const LoadOptions &o) : o_(o), run_(o), plan_(o.selection) {}

    int run()
    {
        if (int code = run_.openFile())
            return code;
        if (int code = run_.openBackend())
            return code;
        watch_ = link::makeDeviceWatch(run_.backend().usbEvents(), run_.backend().clockScale());

        ProgressDisplay display = run_.newDisplay();
        if (display.mode() != ProgressMode::live)
            run_.say("kplx: station: " + waitingFor() + "; Ctrl-C to stop");
        {
            MeterThreads threads(display, false);
            loop(display, threads);
        }
        display.status("");
        display.finish();
        return finish();
    }

private:
    // What a meter's thread tells the loop beyond its report: how its opening went.
    struct Started {
        link::DeviceInfo device;
        std::shared_ptr<Verdict> verdict;   // written by its thread, read once it is joined
    };

    void loop(ProgressDisplay &display, MeterThreads &threads)
    {
        StopNotices stopNotices;
        bool listingFailed = false;
        for (;;) {
            bool settling = false;
            reap(display, threads);
            if (threads.running() > 0)
                stopNotices.tell(display);
            const bool enough = o_.count > 0 && loads_ >= o_.count;
            if ((platform::interrupted() || enough || run_.logFailed()) && threads.running() == 0) {
                for (const auto &p : pending_)
                    result(p.second, display);   // re-armed, not tried again: the refusal stands
                pending_.clear();
                return;
            }
            if (!platform::interrupted() && !enough && !run_.logFailed()) {
                std::vector<link::DeviceInfo> listing;
                if (run_.backend().enumerate(listing) == link::Status::ok) {
                    if (listingFailed)
                        display.message("kplx: the devices can be listed again", true);
                    listingFailed = false;
                    const StationPlan::Changes changes = plan_.update(listing);
                    settling = changes.settling;
                    look(changes, display, threads);
                } else if (!listingFailed) {
                    // Said once; the station keeps what it knows until a listing succeeds.
                    listingFailed = true;
                    display.message("kplx: cannot list the devices: " + run_.backend().detail(), true);
                }
            }
            threads.tellNotices();
            display.status(threads.running() == 0 && !platform::interrupted() ? idleLine() : "");
            display.update();
            watch_->wait(settling ? kSettleMs : kLookMs);
        }
    }

    void look(const StationPlan::Changes &changes, ProgressDisplay &display, MeterThreads &threads)
    {
        for (const link::DeviceInfo &d : changes.left)
            leftUnloaded(d, display);
        for (const link::DeviceInfo &d : changes.withheld)
            say(display, d.openElsewhere ? "a device is open in another program; waiting"
                                         : deviceName(d) + ": " + d.problem + "; waiting");
        for (const link::DeviceInfo &d : changes.notMeters)
            say(display, where(d) + ": not a meter (description \"" + shownText(d.description) + "\"), left alone");
        for (const link::DeviceInfo &d : changes.notNamed)
            say(display, where(d) + ": not named with -s or -p, left alone");
        for (const link::DeviceInfo &d : changes.load) {
            if (o_.count > 0 && loads_ >= o_.count)
                break;
            ++loads_;
            pending_.erase(plugInKey(d));   // a re-armed plug-in's new try gives its result
            auto verdict = std::make_shared<Verdict>(Verdict::meter);
            MeterReport identity;
            identity.serial = d.serial;
            identity.location = d.location;
            started_[threadsStarted_++] = Started{d, verdict};
            threads.start(where(d), identity,
                          [this, d, verdict](MeterProgress &progress, const StopRequest &stop, const AttemptNotice &notice) {
                              return loadOne(d, *verdict, progress, stop, notice);
                          });
        }
    }

    // The same steps as a load: open, the EEPROM's verdict, claim and configure, then the job.
    MeterReport loadOne(const link::DeviceInfo &d, Verdict &verdict, MeterProgress &progress, const StopRequest &stop,
                        const AttemptNotice &notice)
    {
        ChosenMeter meter{d.serial, d.location, nullptr};
        MeterReport refusal;
        verdict = openMeter(run_.backend(), d, meter.link, refusal, platform::interrupted);
        if (verdict != Verdict::meter) {
            refusal.location = d.location;
            refusal.failedStopping = !succeeded(refusal.outcome) && stop.stop;
            progress.done = true;
            return refusal;
        }
        MeterReport r = runMeterJob(meter, run_.database(), run_.jobSettings(), progress, stop, notice);
        meter.link.reset();   // the port closes as soon as the meter is done
        return r;
    }

    // Finished loads: their result line, their log line, their place in the counts. A refusal
    // that may clear is not yet a result: its plug-in is offered again, a few times.
    void reap(ProgressDisplay &display, MeterThreads &threads)
    {
        for (const MeterThreads::Finished &f : threads.reap()) {
            auto it = started_.find(f.index);
            const Started s = it->second;
            started_.erase(it);
            const std::string key = plugInKey(s.device);
            if (*s.verdict == Verdict::refusedForNow && !platform::interrupted() && plan_.rearm(s.device)) {
                --loads_;
                pending_[key] = f.report;
                display.message("kplx: " + resultLine(f.report, true) + "; trying again", true);
                continue;
            }
            pending_.erase(key);
            if (*s.verdict == Verdict::gone || f.report.outcome == Outcome::unplugged)
                plan_.ended(s.device);
            result(f.report, display);
            interrupted_ |= f.report.outcome == Outcome::interrupted || f.failedStopping;
        }
    }

    // A re-armed plug-in that left before its load: its last refusal is its result.
    void leftUnloaded(const link::DeviceInfo &d, ProgressDisplay &display)
    {
        auto it = pending_.find(plugInKey(d));
        if (it == pending_.end())
            return;
        MeterReport report = it->second;
        pending_.erase(it);
        result(report, display);
    }

    void result(const MeterReport &report, ProgressDisplay &display)
    {
        run_.log(report);
        if (succeeded(report.outcome)) {
            say(display, resultLine(report, true));
        } else {
            ++failed_;
            display.message("kplx: " + resultLine(report, true), true);
        }
        ++results_;
        if (o_.json)
            reports_.push_back(report);   // for the document at the end; a long shift keeps only counts
    }

    void say(ProgressDisplay &display, const std::string &text) const
    {
        if (!o_.quiet && !o_.json)
            display.message(text, false);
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
            what += ", " + std::to_string(o_.count) + " load" + (o_.count == 1 ? "" : "s");
        return what;
    }

    std::string idleLine() const
    {
        return "station: " + waitingFor() + "; " + std::to_string(results_ - failed_) + " " +
               (o_.dryRun ? "would load" : "loaded") + ", " + std::to_string(failed_) + " failed; Ctrl-C to stop";
    }

    int finish()
    {
        // Stopped before the station had looked at what was plugged in: nothing was loaded
        // that would have been.
        if (platform::interrupted() && !plan_.settled() && results_ == 0)
            return run_.fail(kExitInterrupted, "station: interrupted while starting, before any meter was loaded");
        run_.say("station: " + std::to_string(results_) + " load" + (results_ == 1 ? "" : "s") + ", " +
                 std::to_string(failed_) + " failed");
        return run_.end(reports_, interrupted_ ? kExitInterrupted : failed_ > 0 ? kExitSomeFailed : kExitOk);
    }

    const LoadOptions &o_;
    LoadRun run_;
    StationPlan plan_;
    std::unique_ptr<link::DeviceWatch> watch_;
    std::map<size_t, Started> started_;          // by MeterThreads' index, until reaped
    size_t threadsStarted_ = 0;
    std::map<std::string, MeterReport> pending_;   // re-armed plug-ins' last refusal, by plug-in key
    std::vector<MeterReport> reports_;           // with --json only
    unsigned loads_ = 0;                         // begun, towards --count
    size_t results_ = 0;
    size_t failed_ = 0;
    bool interrupted_ = false;
};

}  // namespace

int runStation(const LoadOptions &options)
{
    return Station(options).run();
}

}  // namespace kplx
