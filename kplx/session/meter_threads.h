// One thread per meter, started and reaped alike by a batch load and the station. Each meter is
// told to the sinks (output/sink.h) as it starts and ends; what its thread has to say (an attempt that
// failed) waits in a queue for the main thread, which alone writes. The meters read the stop
// where the signal handlers set it, so that none is a redraw late. A meter whose thread the
// system will not give is that meter's failure; the others go on.
#pragma once

#include "kplx/common/meter_report.h"
#include "kplx/output/sink.h"
#include "kplx/platform/threads.h"
#include "kplx/session/transfer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kplx {

class MeterThreads {
public:
    // Runs on the meter's own thread: its whole work, from opening it if need be to closing it.
    using Body = std::function<MeterReport(MeterProgress &progress, const StopRequest &stop, const AttemptNotice &notice)>;

    // `linesStay`: a finished meter keeps its line (a batch load shows them all to the end);
    // otherwise the line goes once the meter is reaped (the station).
    MeterThreads(Sink &sinks, bool linesStay);
    ~MeterThreads();   // joins every thread
    MeterThreads(const MeterThreads &) = delete;
    MeterThreads &operator=(const MeterThreads &) = delete;

    // `name` heads the meter's progress line and its notices; `meter` names it everywhere else,
    // and is all its report says if no thread can be had for it, which reap() then gives at once.
    void start(const std::string &name, const MeterIdentity &meter, Body body);

    struct Finished {
        size_t index = 0;              // in the order the meters were started
        MeterReport report;
        bool failedStopping = false;   // it failed once a stop had been asked for (its job says)
    };
    // The meters done since the last call, in the order started, their threads joined; a
    // failed meter's line says FAIL from now on.
    std::vector<Finished> reap();
    size_t running() const;   // started and not yet reaped

    void tellNotices();       // the threads' messages, on stderr above the progress lines

private:
    struct Meter;
    void push(std::string text);

    Sink &sinks_;
    const bool linesStay_;
    const StopRequest stop_;
    size_t started_ = 0;
    platform::Mutex mutex_;
    std::vector<std::string> notices_;        // guarded by mutex_
    std::vector<std::unique_ptr<Meter>> meters_;   // last: destroying it joins the threads
};

}  // namespace kplx
