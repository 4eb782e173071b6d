// The batch load: the meters chosen at the start (after --wait, if asked), each on its own
// thread, their results said as each ends and summed up at the end.
#include "kplx/session/batch_load.h"

#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"
#include "kplx/output/summary.h"
#include "kplx/output/wording.h"
#include "kplx/platform/interrupt.h"
#include "kplx/platform/threads.h"
#include "kplx/session/load_run.h"
#include "kplx/session/meter_load.h"
#include "kplx/session/meter_threads.h"
#include "kplx/session/selection.h"
#include "kplx/link/link.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace kplx {

namespace {

constexpr unsigned kRedrawMs = 100;    // ten redraws a second at most
constexpr unsigned kWaitPollMs = 200;  // --wait looks at the device list this often

// A stop that cost a meter its load makes the run an interrupted one, whatever else failed.
int overallExitCode(const std::vector<MeterReport> &reports, bool failedStopping)
{
    for (const MeterReport &r : reports)
        if (r.outcome == Outcome::interrupted || failedStopping)
            return kExitInterrupted;
    if (reports.size() == 1)
        return exitCodeOf(reports.front().outcome);
    // Meters a job refused, and no other failure: the job's own exit code.
    int code = kExitOk;
    for (const MeterReport &r : reports)
        if (!succeeded(r.outcome))
            code = exitCodeOf(r.outcome) == kExitJobRefusal && code != kExitSomeFailed ? kExitJobRefusal : kExitSomeFailed;
    return code;
}

class BatchLoad {
public:
    explicit BatchLoad(const LoadOptions &o) : o_(o), run_(o) {}

    int run()
    {
        if (int code = run_.open())
            return code;
        if (stopRequested_())
            return run_.fail(kExitInterrupted, "interrupted before any device was opened");
        if (int code = run_.openBackend())
            return code;
        if (o_.waitSeconds > 0) {
            int code = waitForSelection(run_.backend());
            if (code != kExitOk)
                return code;
        }

        Selection selection = run_.gate().hasSlots() ? selectInSlots()
                                                     : selectMeters(run_.backend(), o_.selection, run_.slotOf(), stopRequested_);
        // A stop while the meters were chosen cut the choice short, whatever it says.
        if (stopRequested_())
            return stoppedBeforeTransfer(selection);
        if (selection.exitCode != 0)
            return run_.fail(selection.exitCode, selection.error, selection.refused);
        for (const MeterReport &r : selection.skipped)
            run_.skipped(r);
        if (o_.expect > 0 && selection.meters.size() < o_.expect)
            return fewerThanExpected(selection);

        if (stopRequested_())
            return stoppedBeforeTransfer(selection);
        std::vector<MeterReport> reports = selection.refused;
        for (const MeterReport &r : reports)
            run_.result(r);
        std::vector<MeterReport> loaded = loadAll(std::move(selection.meters));
        reports.insert(reports.end(), loaded.begin(), loaded.end());
        return finish(reports);
    }

private:
    // --wait: until what the selection names is plugged in, judged without opening anything.
    int waitForSelection(link::Backend &backend)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(o_.waitSeconds * 1000));
        bool told = false;
        std::string missing, problem;
        std::vector<std::string> lastKeys;
        for (;;) {
            std::vector<link::DeviceInfo> devices;
            std::vector<std::string> keys;
            if (backend.enumerate(devices) == link::Status::ok) {
                missing = missingFor(devices, o_.selection, o_.expect);
                problem.clear();
                for (const link::DeviceInfo &d : devices)
                    keys.push_back(plugInKey(d));
            } else {
                problem = "cannot list the devices: " + backend.detail();
            }
            if (stopRequested_())
                return run_.fail(kExitInterrupted, "interrupted while waiting for " +
                                                       (missing.empty() ? std::string("the meters to settle") : missing));
            // Satisfied by two listings alike, as the station judges a new device settled.
            if (missing.empty() && problem.empty()) {
                if (keys == lastKeys || Clock::now() >= deadline)
                    return kExitOk;
                lastKeys = std::move(keys);
                platform::sleepMs(kSettleMs);
                continue;
            }
            lastKeys = std::move(keys);
            if (Clock::now() >= deadline)
                return problem.empty() ? run_.fail(kExitNoMeter, "waited " + seconds(o_.waitSeconds) + " s and still missing " + missing)
                                       : run_.fail(kExitPort, problem);
            if (!told && problem.empty()) {
                told = true;
                run_.say("kplx: waiting up to " + seconds(o_.waitSeconds) + " s for " + missing);
            }
            platform::sleepMs(kWaitPollMs);
        }
    }

    // A job with slots: the meters at its slots' ports, as --all would take them; a device
    // at any other port is said to be ignored, and never opened.
    Selection selectInSlots()
    {
        std::vector<link::DeviceInfo> devices, inSlots;
        if (run_.backend().enumerate(devices) != link::Status::ok) {
            Selection failed;
            failed.exitCode = kExitPort;
            failed.error = "cannot list the devices: " + run_.backend().detail();
            return failed;
        }
        for (const link::DeviceInfo &d : devices) {
            const MeterIdentity meter = run_.identify(d);
            if (run_.gate().takes(meter))
                inSlots.push_back(d);
            else
                run_.ignored(run_.gate().ignored(meter));
        }
        if (inSlots.empty()) {
            Selection none;
            none.exitCode = kExitNoMeter;
            none.error = "no device is plugged in at job " + run_.gate().name() + "'s slots (" + run_.gate().slotList() + ")";
            return none;
        }
        SelectionRequest request = o_.selection;
        request.all = true;
        return selectFrom(run_.backend(), inSlots, request, run_.slotOf(), stopRequested_);
    }

    // Any stop before a transfer: whatever the choice found, nothing was sent (exit 130). The
    // meters chosen are closed as they are reported.
    int stoppedBeforeTransfer(Selection &selection)
    {
        std::vector<MeterReport> reports = selection.refused;
        for (ChosenMeter &m : selection.meters) {
            m.link.reset();
            reports.push_back(interruptedBeforeTransfer(m));
        }
        if (reports.empty())
            return run_.fail(kExitInterrupted, "interrupted while the meters were chosen: nothing loaded");
        for (const MeterReport &r : reports)
            run_.result(r);
        for (MeterReport &r : reports)
            r.slot.clear();   // the summary line after such a stop names them by serial and port only
        return finish(reports, true);
    }

    // Nothing is loaded; the candidates refused are failed meters all the same, on record.
    int fewerThanExpected(Selection &selection)
    {
        const std::string found = std::to_string(selection.meters.size());
        selection.meters.clear();   // closes them, nothing sent
        for (const MeterReport &r : selection.refused)
            run_.result(r);
        return run_.fail(kExitNoMeter, "found " + found + " meter" + (found == "1" ? "" : "s") + " that can be loaded, --expect " +
                                           std::to_string(o_.expect) + ": nothing loaded");
    }

    std::vector<MeterReport> loadAll(std::vector<ChosenMeter> meters)
    {
        Sink &sinks = run_.sinks();
        MeterThreads threads(sinks, true);
        for (ChosenMeter &m : meters) {
            auto meter = std::make_shared<ChosenMeter>(std::move(m));
            threads.start(meter->meter.withSlot(meter->meter.shownSerial()), meter->meter,
                          [this, meter](MeterProgress &progress, const StopRequest &stop, const AttemptNotice &notice) {
                              MeterReport r = runMeterLoad(*meter, run_.database(), run_.loadSettings(), progress, stop, notice);
                              meter->link.reset();   // the port is closed as soon as this meter is done
                              return r;
                          });
        }

        std::vector<MeterReport> reports(meters.size());
        StopNotices stopNotices;
        for (;;) {
            stopNotices.tell(sinks, true);   // before the meters the stop ended are reported
            // Said and on record as each meter ends.
            for (MeterThreads::Finished &f : threads.reap()) {
                run_.result(f.report);
                failedStopping_ |= f.failedStopping;
                reports[f.index] = f.report;
            }
            threads.tellNotices();
            run_.tellDatabase();
            sinks.update();
            if (threads.running() == 0)
                break;
            platform::sleepMs(kRedrawMs);
        }
        sinks.finishMeters();
        return reports;
    }

    int finish(const std::vector<MeterReport> &reports, bool stoppedBeforeTransfer = false)
    {
        const MeterSummary summary = summarize(reports, false);
        if (reports.size() > 1)
            run_.say(wrapped(summaryLine(summary, o_.dryRun, false), kResultWidth, 5, 0));
        return run_.end(stoppedBeforeTransfer ? kExitInterrupted : overallExitCode(reports, failedStopping_), summary);
    }

    static std::string seconds(double s)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", s);
        return text;
    }

    const LoadOptions &o_;
    LoadRun run_;
    // Whether to stop before touching more devices.
    std::function<bool()> stopRequested_ = platform::interrupted;
    bool failedStopping_ = false;
};

}  // namespace

int runBatchLoad(const LoadOptions &options)
{
    return BatchLoad(options).run();
}

}  // namespace kplx
