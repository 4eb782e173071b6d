// A meter's progress as each view of it reads it while it loads (output/live_lines.h,
// plain_lines.h, event_lines.h): at each look its attempt and phase, its times, and the 10 %
// steps of its blocks passed since the last look.
#pragma once

#include "kplx/common/meter_report.h"
#include "kplx/platform/terminal.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kplx {

// Where the lines go: the terminal's size as it is now, stdout and stderr, and whether a
// failed meter's FAIL may be red.
struct ProgressOutput {
    std::function<platform::TerminalSize()> size = platform::terminalSize;
    std::FILE *out = stdout;
    std::FILE *err = stderr;
    bool colour = false;
};

// What a meter waits for, in words, while no block moves: "asking its version", "waiting for a
// transfer slot (--jobs)"; "" while it starts or loads.
std::string phaseWords(MeterPhase phase, uint32_t attempt, uint32_t attempts);

// The meters a view shows, each as that view has seen it so far. Each wait and each transfer
// is told once as it begins, even one that came and went between two looks.
class MeterWatch {
public:
    using Clock = std::chrono::steady_clock;
    struct Meter {
        std::string name;
        MeterIdentity meter;
        const MeterProgress *progress = nullptr;
        uint32_t lastDecile = 0;
        uint32_t attempt = 1;
        MeterPhase phase = MeterPhase::starting;
        Clock::time_point added;          // its elapsed time counts from here (the station adds meters as they come)
        Clock::duration queuedFor{};      // less the time it waited for a --jobs seat
        Clock::time_point queuedSince;
        Clock::time_point attemptStart;
        Clock::time_point end;   // when it was seen done; its line stands still from then on
        bool ended = false;
        bool toldSeat = false;   // its wait for a --jobs seat has been told
        uint32_t toldLoading = 0;   // the last attempt whose loading has been told
        std::string failure;     // "" unless it failed: what its line says then
    };
    // Hears a phase worth telling: queued, waitingToRetry or loading.
    using Tell = std::function<void(const Meter &meter, MeterPhase phase)>;
    // Hears a 10 % step passed, 1 to 10.
    using Step = std::function<void(const Meter &meter, uint32_t decile)>;

    explicit MeterWatch(Tell tell = nullptr) : tell_(std::move(tell)) {}

    void add(const std::string &name, const MeterProgress &progress, const MeterIdentity &meter);
    void ended(const MeterProgress &progress, const MeterReport &report);   // looked at once more; its failure kept
    void remove(const MeterProgress &progress);
    void observe(Meter &m, Clock::time_point now);   // a new attempt or phase, or the end
    void look(uint32_t blocks, const Step &step);    // every meter observed, and the steps each passed
    std::vector<Meter> &meters() { return meters_; }
    const std::vector<Meter> &meters() const { return meters_; }

private:
    void tell(Meter &m, MeterPhase phase);

    Tell tell_;
    std::vector<Meter> meters_;
};

}  // namespace kplx
