// The opening, the outputs and the end that a batch load and the station share.
#include "kplx/session/load_run.h"

#include "kplx/common/device_text.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"
#include "kplx/platform/host_clock.h"
#include "kplx/platform/terminal.h"

#ifndef KPLX_VERSION
#define KPLX_VERSION "0.0.0"
#endif

namespace kplx {

LoadRun::LoadRun(const LoadOptions &o) : o_(o), slots_(o.jobs)
{
    summary_.file = o.file;
    settings_.session = o.session;
    settings_.dryRun = o.dryRun;
    settings_.askVersion = !o.log.empty() || o.dryRun;
    if (o.jobs > 0)
        settings_.slots = &slots_;
}

int LoadRun::openFile()
{
    file_ = readDatabaseFile(o_.file, o_.raw);
    if (!file_.ok())
        return fail(kExitFile, file_.error);
    summary_.fileRead = true;
    summary_.databaseBytes = file_.view.size;
    summary_.blocks = file_.view.dataFrames();
    summary_.databaseSha256 = databaseSha256(file_.view);
    summary_.dryRun = o_.dryRun;
    std::string error;
    if (!openLog(error))
        return fail(kExitFile, error);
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

ProgressDisplay LoadRun::newDisplay() const
{
    const ProgressMode mode = o_.json || o_.quiet ? ProgressMode::none
                              : platform::stdoutIsLiveTerminal() ? ProgressMode::live : ProgressMode::plain;
    return ProgressDisplay(mode, static_cast<uint32_t>(file_.view.dataFrames()));
}

bool LoadRun::openLog(std::string &error)
{
    if (o_.log.empty())
        return true;
    context_.station = o_.station.empty() ? platform::hostName() : o_.station;
    context_.kplxVersion = KPLX_VERSION;
    context_.file = o_.file;
    context_.databaseBytes = summary_.databaseBytes;
    context_.databaseSha256 = summary_.databaseSha256;
    context_.dryRun = o_.dryRun;
    if (!log_.open(o_.log, error)) {
        error = "--log: " + error + "; nothing loaded";
        return false;
    }
    return true;
}

void LoadRun::log(const MeterReport &report)
{
    if (!log_.isOpen())
        return;
    std::string error;
    if (log_.write(context_, report, error))
        return;
    recordsMissing_.push_back({report.serial, report.location});
    if (!logFailed_)
        console::complain("--log: " + error);
    logFailed_ = true;
}

void LoadRun::say(const std::string &text) const
{
    if (!o_.quiet && !o_.json)
        console::say(text);
}

int LoadRun::fail(int code, const std::string &error)
{
    console::complain(error);
    summary_.exitCode = code;
    summary_.error = error;
    if (o_.json)
        console::say(loadJson(summary_));
    return code;
}

int LoadRun::end(const std::vector<MeterReport> &reports, int exitCode)
{
    summary_.meters = reports;
    summary_.exitCode = recordsMissing_.empty() ? exitCode : kExitFile;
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
    if (o_.json)
        console::say(loadJson(summary_));
    return summary_.exitCode;
}

}  // namespace kplx
