// The station run as a service (systemd's Type=notify): what the service manager hears of it.
// READY=1 once the loop has listed the devices and watches for meters, STATUS= with its counts
// each time they change, WATCHDOG=1 from the loop's own turns while the manager's watchdog is on
// (so a hung loop is what stops it), and STOPPING=1 as a stop begins. A batch load has no such sink.
#pragma once

#include "kplx/output/sink.h"

#include <chrono>
#include <functional>
#include <string>

namespace kplx {

// Where the news goes and how often the watchdog wants it; a test gives its own.
struct ServiceManager {
    using Clock = std::chrono::steady_clock;
    std::function<bool(const std::string &state)> notify;   // state lines, one datagram
    std::chrono::microseconds watchdog{0};                  // zero: no watchdog
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// The manager that started this process (NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID).
ServiceManager systemServiceManager();

class ServiceSink : public Sink {
public:
    explicit ServiceSink(ServiceManager manager) : manager_(std::move(manager)) {}

    void started(const RunStart &start) override { dryRun_ = start.dryRun; }
    void turned(const StationTurn &turn) override;
    void stopping(const std::string &cause, const std::string &text) override;
    void ended(const RunEnd &end) override;

private:
    std::string statusOf(const StationTurn &turn) const;
    bool watchdogDue();

    ServiceManager manager_;
    bool dryRun_ = false;
    bool ready_ = false;
    bool stopping_ = false;
    std::string stopText_;     // heads the status once a stop began
    std::string status_;       // as last sent
    StationTurn last_;
    bool petted_ = false;
    ServiceManager::Clock::time_point pettedAt_;
};

}  // namespace kplx
