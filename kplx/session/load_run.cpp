// The opening, the outputs and the end that a batch load and the station share.
#include "kplx/session/load_run.h"

#include "kplx/common/device_text.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"
#include "kplx/output/wording.h"
#include "kplx/platform/host_clock.h"
#include "kplx/platform/terminal.h"

#ifndef KPLX_VERSION
#define KPLX_VERSION "0.0.0"
#endif

namespace kplx {

LoadRun::LoadRun(const LoadOptions &o) : o_(o), slots_(o.jobs)
{
    summary_.file = o.file;
    summary_.dryRun = o.dryRun;
    settings_.session = o.session;
    settings_.dryRun = o.dryRun;
    settings_.askVersion = !o.log.empty() || o.dryRun;
    if (o.jobs > 0)
        settings_.slots = &slots_;
    context_.station = o.station.empty() ? platform::hostName() : o.station;
    context_.kplxVersion = KPLX_VERSION;
    context_.file = o.file;
    context_.dryRun = o.dryRun;
}

int LoadRun::openFile()
{
    file_ = readDatabaseFile(o_.file, o_.raw, RawPolicy{o_.force, true});
    if (!file_.ok())
        return fail(kExitFile, file_.error);
    summary_.fileRead = true;
    summary_.databaseBytes = file_.view.size;
    summary_.blocks = file_.view.dataFrames();
    summary_.databaseSha256 = databaseSha256(file_.view);
    context_.databaseKnown = true;
    context_.databaseBytes = summary_.databaseBytes;
    context_.databaseSha256 = summary_.databaseSha256;
    std::string error;
    if (!openLog(error))
        return fail(kExitFile, error);
    if (o_.events()) {
        Record e = event("start");
        e["file"] = shownText(o_.file);
        e["databaseBytes"] = summary_.databaseBytes;
        e["blocks"] = summary_.blocks;
        e["databaseSha256"] = summary_.databaseSha256;
        e["dryRun"] = o_.dryRun;
        e["station"] = shownText(context_.station);
        e["kplxVersion"] = context_.kplxVersion;
        e["watch"] = o_.watch;
        events_.write(e);
    }
    return kExitOk;
}

int LoadRun::openBackend()
{
    std::string error;
    backend_ = link::openBackend(error);
    if (!backend_)
        return fail(kExitPort, error);
    if (!o_.selection.ports.empty() && !backend_->knowsLocations())
        return fail(kExitPort, "-p needs the devices' USB locations, which " + backend_->locationsMissing());
    return kExitOk;
}

ProgressDisplay LoadRun::newDisplay()
{
    const ProgressMode mode = o_.events()                       ? ProgressMode::events
                              : !o_.human()                     ? ProgressMode::none
                              : platform::stdoutIsLiveTerminal() ? ProgressMode::live
                                                                 : ProgressMode::plain;
    ProgressOutput output;
    output.colour = mode == ProgressMode::live && platform::colourWanted(false);
    return ProgressDisplay(mode, static_cast<uint32_t>(file_.view.dataFrames()), output, &events_);
}

bool LoadRun::openLog(std::string &error)
{
    if (o_.log.empty())
        return true;
    if (!log_.open(o_.log, error)) {
        error = "--log: " + error + "; nothing loaded";
        return false;
    }
    return true;
}

Record LoadRun::record(const MeterReport &report)
{
    Record r = newMeterRecord(context_, report);
    std::string error;
    if (log_.isOpen() && !log_.write(r, error)) {
        recordsMissing_.push_back({report.serial, report.location});
        if (!logFailed_)
            console::complain("--log: " + error);
        logFailed_ = true;
    }
    if (o_.json && !o_.events())
        summary_.meters.push_back(r);   // for the document at the end; a long shift keeps none
    return r;
}

namespace {

// Result lines fit 100 columns, and a narrower terminal's width.
ResultStyle styleFor(const ProgressDisplay &display, bool station)
{
    ResultStyle style{station, platform::colourWanted(false)};
    const int columns = platform::terminalSize().columns;
    if (display.mode() == ProgressMode::live && columns > 20 && static_cast<size_t>(columns) <= style.width)
        style.width = static_cast<size_t>(columns) - 1;
    return style;
}

}  // namespace

void LoadRun::skipped(ProgressDisplay &display, const MeterReport &report)
{
    if (o_.events()) {
        Record e = meterEvent("skipped", MeterTag{shownText(report.serial), shownText(report.location)});
        e["message"] = fullMessage(report);
        events_.write(e);
    } else if (o_.human()) {
        display.message(resultText(report, ResultWord::skip, styleFor(display, o_.watch)), false);
    }
}

Record LoadRun::result(ProgressDisplay &display, const MeterReport &report)
{
    const Record r = record(report);
    const ResultWord word = wordOf(report);
    if (o_.events())
        events_.write(resultEvent(r));
    if (o_.human())
        display.message(resultText(report, word, styleFor(display, o_.watch)), false);
    else if (word == ResultWord::fail)   // a failure is said whatever --quiet or --json hide
        display.message("kplx: " + resultText(report, word, ResultStyle{o_.watch, false, kResultWidth, true}), true);
    return r;
}

void LoadRun::say(const std::string &text) const
{
    if (o_.human())
        console::say(text);
}

int LoadRun::fail(int code, const std::string &error, const std::vector<MeterReport> &refused)
{
    for (const MeterReport &r : refused) {
        const Record written = record(r);
        if (o_.events())
            events_.write(resultEvent(written));
    }
    console::complain(error);
    summary_.exitCode = code;
    summary_.error = error;
    if (o_.events())
        events_.write(endEvent(code, error, nullptr));
    else if (o_.json)
        console::say(loadJson(summary_));
    return code;
}

int LoadRun::end(int exitCode, const MeterSummary &summary)
{
    summary_.exitCode = recordsMissing_.empty() ? exitCode : kExitFile;
    summary_.summary = summaryJson(summary);
    summary_.recordsMissing = recordsMissing_;
    if (!recordsMissing_.empty()) {
        std::string names;
        for (const LoadSummary::Missing &m : recordsMissing_) {
            std::string name = m.serial.empty() ? "a device without a serial number" : shownText(m.serial);
            names += (names.empty() ? "" : ", ") + name + (m.location.empty() ? "" : " at " + m.location);
        }
        const size_t n = recordsMissing_.size();
        console::complain("--log: " + std::to_string(n) + (n == 1 ? " record is" : " records are") + " missing from " +
                          o_.log + ", so " + (n == 1 ? "this load is" : "these loads are") + " not on record: " + names);
    }
    if (o_.events())
        events_.write(endEvent(summary_.exitCode, "", summary_.summary));
    else if (o_.json)
        console::say(loadJson(summary_));
    return summary_.exitCode;
}

}  // namespace kplx
