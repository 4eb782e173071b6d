// The station's loop: it looks at the devices whenever the watch wakes it, starts a thread for
// each new meter the plan says to load, and reaps those that are done.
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
        watch_ = link::makeDeviceWatch(run_.backend().usbEvents());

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
    void loop(ProgressDisplay &display, MeterThreads &threads)
    {
        StopNotices stopNotices;
        bool listingFailed = false;
        for (;;) {
            bool settling = false;
            reap(display, threads);
            if (threads.running() > 0)
                stopNotices.tell(display);
            const bool enough = o_.count > 0 && started_ >= o_.count;
            if ((platform::interrupted() || enough || run_.logFailed()) && threads.running() == 0)
                return;
            if (!platform::interrupted() && !enough && !run_.logFailed()) {
                std::vector<link::DeviceInfo> listing;
                if (run_.backend().enumerate(listing) == link::Status::ok) {
                    listingFailed = false;
                    const StationPlan::Changes changes = plan_.update(listing);
                    settling = changes.settling;
                    look(changes, display, threads);
                } else if (!listingFailed) {
                    listingFailed = true;   // said once; the station keeps looking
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
        for (const link::DeviceInfo &d : changes.notMeters)
            say(display, where(d) + ": not a meter (description \"" + shownText(d.description) + "\"), left alone");
        for (const link::DeviceInfo &d : changes.notNamed)
            say(display, where(d) + ": not named with -s or -p, left alone");
        for (const link::DeviceInfo &d : changes.load) {
            if (o_.count > 0 && started_ >= o_.count)
                break;
            ++started_;
            threads.start(where(d), [this, d](MeterProgress &progress, const StopRequest &stop, const AttemptNotice &notice) {
                return loadOne(d, progress, stop, notice);
            });
        }
    }

    // The same steps as a load: open, the EEPROM's verdict, claim and configure, then the job.
    MeterReport loadOne(const link::DeviceInfo &d, MeterProgress &progress, const StopRequest &stop,
                        const AttemptNotice &notice)
    {
        ChosenMeter meter{d.serial, d.location, nullptr};
        MeterReport refusal;
        if (openMeter(run_.backend(), d, meter.link, refusal, platform::interrupted) != Verdict::meter) {
            refusal.location = d.location;
            progress.done = true;
            return refusal;
        }
        MeterReport r = runMeterJob(meter, run_.database(), run_.jobSettings(), progress, stop, notice);
        meter.link.reset();   // the port closes as soon as the meter is done
        return r;
    }

    // Finished loads: their result line, their log line, their place in the counts.
    void reap(ProgressDisplay &display, MeterThreads &threads)
    {
        for (const MeterThreads::Finished &f : threads.reap()) {
            const MeterReport &report = f.report;
            run_.log(report);
            if (succeeded(report.outcome)) {
                say(display, resultLine(report, true));
            } else {
                ++failed_;
                display.message("kplx: " + resultLine(report, true), true);
            }
            interrupted_ |= report.outcome == Outcome::interrupted || (!succeeded(report.outcome) && platform::interrupted());
            reports_.push_back(report);
        }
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
        return "station: " + waitingFor() + "; " + std::to_string(reports_.size() - failed_) + " " +
               (o_.dryRun ? "would load" : "loaded") + ", " + std::to_string(failed_) + " failed; Ctrl-C to stop";
    }

    int finish()
    {
        run_.say("station: " + std::to_string(reports_.size()) + " load" + (reports_.size() == 1 ? "" : "s") + ", " +
                 std::to_string(failed_) + " failed");
        return run_.end(reports_, interrupted_ ? kExitInterrupted : failed_ > 0 ? kExitSomeFailed : kExitOk);
    }

    const LoadOptions &o_;
    LoadRun run_;
    StationPlan plan_;
    std::unique_ptr<link::DeviceWatch> watch_;
    std::vector<MeterReport> reports_;
    unsigned started_ = 0;
    size_t failed_ = 0;
    bool interrupted_ = false;
};

}  // namespace

int runStation(const LoadOptions &options)
{
    return Station(options).run();
}

}  // namespace kplx
