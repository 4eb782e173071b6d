// The notifications a station run as a service sends its manager, at most one datagram a turn.
#include "kplx/output/service_sink.h"

#include "kplx/platform/service_notify.h"

namespace kplx {

ServiceManager systemServiceManager()
{
    ServiceManager m;
    m.notify = platform::notifyServiceManager;
    m.watchdog = platform::serviceWatchdog();
    return m;
}

std::string ServiceSink::statusOf(const StationTurn &turn) const
{
    std::string text = std::to_string(turn.loaded) + (dryRun_ ? " would load, " : " loaded, ") +
                       std::to_string(turn.failed) + " failed";
    if (turn.databaseWaiting)
        text += "; database: " + std::to_string(*turn.databaseWaiting) +
                (*turn.databaseWaiting == 1 ? " record" : " records") + " waiting";
    return stopText_.empty() ? text : stopText_ + "; " + text;
}

// The loop comes round at least every look (a fifth of a second), so keep-alives a quarter of
// the period apart reach the manager well within the half that sd_watchdog_enabled(3) asks for,
// without a datagram every turn.
bool ServiceSink::watchdogDue()
{
    if (manager_.watchdog.count() <= 0)
        return false;
    const ServiceManager::Clock::time_point now = manager_.now();
    if (petted_ && now - pettedAt_ < manager_.watchdog / 4)
        return false;
    petted_ = true;
    pettedAt_ = now;
    return true;
}

void ServiceSink::turned(const StationTurn &turn)
{
    last_ = turn;
    std::string state;
    if (!ready_ && !stopping_)
        state += "READY=1\n";   // the first turn: opened, the devices listed once
    ready_ = true;
    if (std::string status = statusOf(turn); status != status_) {
        status_ = status;
        state += "STATUS=" + status + "\n";
    }
    if (watchdogDue())
        state += "WATCHDOG=1\n";
    if (!state.empty())
        manager_.notify(state.substr(0, state.size() - 1));
}

void ServiceSink::stopping(const std::string & /*cause*/, const std::string &text)
{
    if (stopping_)
        return;
    stopping_ = true;
    stopText_ = text;
    status_ = statusOf(last_);
    manager_.notify("STOPPING=1\nSTATUS=" + status_);
}

// An end the station came to by itself (--count, the log failing, the opening): a stop too.
void ServiceSink::ended(const RunEnd &end)
{
    std::string state = stopping_ ? "" : "STOPPING=1\n";
    stopping_ = true;
    if (!end.error.empty())
        state += "STATUS=" + end.error + "\n";
    if (!state.empty())
        manager_.notify(state.substr(0, state.size() - 1));
}

}  // namespace kplx
