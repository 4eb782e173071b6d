#include "kplx/session/load_run.h"

#include "core/replies.h"
#include "core/steps.h"
#include "kplx/common/device_text.h"
#include "kplx/platform/host_clock.h"
#include "kplx/platform/interrupt.h"

#include <cstdio>

#ifndef KPLX_VERSION
#define KPLX_VERSION "0.0.0"
#endif

namespace kplx {

JobSettings jobSettings(const LoadOptions &o)
{
    JobSettings s;
    s.session = o.session;
    s.dryRun = o.dryRun;
    s.askVersion = !o.log.empty() || o.dryRun;
    return s;
}

bool openInputs(const LoadOptions &o, DatabaseFile &file, LoadSummary &summary, LoadOutputs &out, std::string &error)
{
    file = readDatabaseFile(o.file, o.raw);
    if (!file.ok()) {
        error = file.error;
        return false;
    }
    summary.fileRead = true;
    summary.databaseBytes = file.view.size;
    summary.blocks = file.view.dataFrames();
    summary.databaseSha256 = databaseSha256(file.view);
    summary.dryRun = o.dryRun;
    return out.openLog(summary, error);
}

int failRun(LoadSummary &summary, bool json, int code, const std::string &error)
{
    LoadOutputs::complain(error);
    summary.exitCode = code;
    summary.error = error;
    if (json)
        console::say(loadJson(summary));
    return code;
}

bool LoadOutputs::openLog(const LoadSummary &summary, std::string &error)
{
    if (o_.log.empty())
        return true;
    context_.station = o_.station.empty() ? platform::hostName() : o_.station;
    context_.kplxVersion = KPLX_VERSION;
    context_.file = o_.file;
    context_.databaseBytes = summary.databaseBytes;
    context_.databaseSha256 = summary.databaseSha256;
    context_.dryRun = o_.dryRun;
    if (!log_.open(o_.log, error)) {
        error = "--log: " + error + "; nothing loaded";
        return false;
    }
    return true;
}

void LoadOutputs::log(const MeterReport &report)
{
    if (!log_.isOpen())
        return;
    std::string error;
    if (!log_.write(context_, report, error) && !logFailed_) {
        logFailed_ = true;
        complain("--log: " + error);
    }
}

void LoadOutputs::say(const std::string &text) const
{
    if (!o_.quiet && !o_.json)
        console::say(text);
}

void Notices::push(std::string text)
{
    platform::Locked hold(mutex_);
    queue_.push_back(std::move(text));
}

std::vector<std::string> Notices::take()
{
    platform::Locked hold(mutex_);
    std::vector<std::string> out;
    out.swap(queue_);
    return out;
}

}  // namespace kplx
