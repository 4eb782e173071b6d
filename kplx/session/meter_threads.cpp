// Meters' threads: each runs its body, records its report and marks itself done; the main
// thread joins it once it sees that, and takes the report.
#include "kplx/session/meter_threads.h"

#include "kplx/platform/interrupt.h"

#include <algorithm>

namespace kplx {

struct MeterThreads::Meter {
    std::string name;
    size_t index = 0;
    MeterProgress progress;
    MeterReport report;              // written by its thread, read once it is joined
    bool failedStopping = false;
    bool reaped = false;
    std::unique_ptr<platform::Thread> thread;   // last: joined before the rest goes

    void outcomeWithoutThread(const std::string &error)
    {
        report.outcome = Outcome::portError;
        report.message = "not loaded: " + error;
    }
};

MeterThreads::MeterThreads(Sink &sinks, bool linesStay)
    : sinks_(sinks), linesStay_(linesStay), stop_{platform::stopFlag(), platform::abandonFlag()}
{
}

MeterThreads::~MeterThreads() = default;

void MeterThreads::start(const std::string &name, const MeterIdentity &meter, Body body)
{
    meters_.push_back(std::make_unique<Meter>());
    Meter *m = meters_.back().get();
    m->name = name;
    m->index = started_++;
    sinks_.meterStarted(name, m->progress, meter);
    std::string error;
    m->thread = platform::Thread::start(
        [this, m, body = std::move(body)] {
            m->report = body(m->progress, stop_, [this, m](const std::string &text) { push(m->name + ": " + text); });
            m->failedStopping = m->report.failedStopping;
            m->progress.done = true;
        },
        error);
    if (m->thread == nullptr) {
        // The body never ran: whatever it holds (an open port) is let go with it.
        m->report.meter() = meter;
        m->outcomeWithoutThread(error);
        m->progress.done = true;
    }
}

std::vector<MeterThreads::Finished> MeterThreads::reap()
{
    std::vector<Finished> finished;
    for (auto it = meters_.begin(); it != meters_.end();) {
        Meter &m = **it;
        if (m.reaped || !m.progress.done) {
            ++it;
            continue;
        }
        if (m.thread != nullptr)
            m.thread->join();
        sinks_.meterEnded(m.progress, m.report);
        finished.push_back({m.index, m.report, m.failedStopping});
        if (linesStay_) {
            m.reaped = true;
            ++it;
        } else {
            sinks_.meterGone(m.progress);
            it = meters_.erase(it);
        }
    }
    return finished;
}

size_t MeterThreads::running() const
{
    return static_cast<size_t>(
        std::count_if(meters_.begin(), meters_.end(), [](const std::unique_ptr<Meter> &m) { return !m->reaped; }));
}

void MeterThreads::push(std::string text)
{
    platform::Locked hold(mutex_);
    notices_.push_back(std::move(text));
}

void MeterThreads::tellNotices()
{
    std::vector<std::string> taken;
    {
        platform::Locked hold(mutex_);
        taken.swap(notices_);
    }
    for (const std::string &text : taken)
        sinks_.complain(text);   // stderr: one line each, as every error
}

}  // namespace kplx
