// Progress while meters load. On a terminal: one line per meter, redrawn in place (serial,
// bar, blocks sent of total, percent, elapsed, bytes/s, time left; what it waits for in words
// while no block moves; FAIL and the reason the moment it fails), or one line for them all when
// their lines would not fit. Otherwise a plain line per meter at every 10 % and when it starts
// to wait. With --json-lines, events instead (output/events.h). Quiet or JSON runs show none.
// Messages that arrive meanwhile are written above the live lines. A station with slots shows
// its board (output/slot_board.h) on a terminal in the meters' place.
#pragma once

#include "kplx/common/meter_report.h"
#include "kplx/output/events.h"
#include "kplx/output/slot_board.h"
#include "kplx/platform/terminal.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kplx {

// What a meter waits for, in words, while no block moves: "asking its version", "waiting for a
// transfer slot (--jobs)"; "" while it starts or loads.
std::string phaseWords(MeterPhase phase, uint32_t attempt, uint32_t attempts);

// The meters a view shows, each as that view has seen it so far: at each look its attempt and
// phase (each wait and each transfer told once as it begins, even one that came and went
// between two looks), its times, and the 10 % steps of its blocks passed since the last look.
class MeterWatch {
public:
    using Clock = std::chrono::steady_clock;
    struct Meter {
        std::string name;
        MeterTag tag;
        const MeterProgress *progress = nullptr;
        uint32_t lastDecile = 0;
        uint32_t attempt = 1;
        MeterPhase phase = MeterPhase::starting;
        Clock::time_point added;          // its elapsed time counts from here (the station adds meters as they come)
        Clock::duration queuedFor{};      // less the time it waited for a --jobs slot
        Clock::time_point queuedSince;
        Clock::time_point attemptStart;
        Clock::time_point end;   // when it was seen done; its line stands still from then on
        bool ended = false;
        bool toldSlot = false;   // its wait for a --jobs slot has been told
        uint32_t toldLoading = 0;   // the last attempt whose loading has been told
        std::string failure;     // "" unless it failed: what its line says then
    };
    // Hears a phase worth telling: queued, waitingToRetry or loading.
    using Tell = std::function<void(const Meter &meter, MeterPhase phase)>;
    // Hears a 10 % step passed, 1 to 10.
    using Step = std::function<void(const Meter &meter, uint32_t decile)>;

    explicit MeterWatch(Tell tell) : tell_(std::move(tell)) {}

    Meter &add(const std::string &name, const MeterProgress &progress, const MeterTag &tag);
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

enum class ProgressMode { live, plain, events, none };

// Where the progress goes: the terminal's size as it is now, stdout and stderr, and whether
// a failed meter's FAIL may be red.
struct ProgressOutput {
    std::function<platform::TerminalSize()> size = platform::terminalSize;
    std::FILE *out = stdout;
    std::FILE *err = stderr;
    bool colour = false;
};

class ProgressDisplay {
public:
    // `events` is where an events display writes (it must outlive the display).
    ProgressDisplay(ProgressMode mode, uint32_t blocks, ProgressOutput output = ProgressOutput(),
                    EventWriter *events = nullptr);

    // `name` heads its line (serial as shown, and where it is); `tag` names it in events.
    void add(const std::string &name, const MeterProgress &progress, const MeterTag &tag = MeterTag());
    void ended(const MeterProgress &progress, const MeterReport &report);   // its line: FAIL at once
    void remove(const MeterProgress &progress);   // its line goes (the station, once it is reported)
    // A last live line below the meters' (the station's idle line); "" for none. Terminal only.
    void status(const std::string &text);
    // On a terminal: a board of these slots in the meters' place, each loading meter's percent
    // taken from its progress by its tag's slot. Elsewhere nothing.
    void showBoard(const std::vector<std::string> &slots);
    SlotBoard *board() { return board_ ? &*board_ : nullptr; }   // for its events; null without one
    void update();                                    // at most ten times a second
    void message(const std::string &text, bool error);   // a whole line, stdout or stderr
    void finish();                                    // the last redraw; lines stay on screen
    ProgressMode mode() const { return mode_; }       // as made (none once finished)
    EventWriter *events() const { return mode_ == ProgressMode::events ? events_ : nullptr; }

    // One live line of at most `columns` characters, for a meter `elapsed` seconds into its
    // load and `attemptElapsed` into its current attempt (which the rate and the time left are
    // reckoned from). Fields that do not fit are dropped whole, right to left: the rate, then
    // the time left, then the elapsed time; no number is ever cut.
    static std::string line(const std::string &name, uint32_t sent, uint32_t total, double elapsed,
                            double attemptElapsed, int nameWidth, int columns = 80);

    // What a meter's line says while no block moves, or once it failed: "asking its version",
    // "waiting for a transfer slot (--jobs)", "FAIL the meter answered 0x15 (NAK) ...".
    static std::string wordsLine(const std::string &name, const std::string &words, int nameWidth, int columns = 80);

    // The one line for all meters: "8 meters: 3 done, 1 failed, 3 loading 41-67 %, 1 waiting  00:12".
    // Waiting: no block acknowledged yet in the current attempt; the time is the longest a
    // meter still loading has taken.
    struct Glance {
        bool done;
        bool failed;
        uint32_t sent;
    };
    static std::string compactLine(const std::vector<Glance> &meters, uint32_t total, double elapsed);

private:
    using Clock = MeterWatch::Clock;
    using Meter = MeterWatch::Meter;

    void tell(const Meter &m, MeterPhase phase);     // a phase's event, or plain line
    std::string liveLine(const Meter &m, Clock::time_point now, int columns) const;
    void drawLive();
    std::vector<std::string> boardLines(int columns);   // with the loading meters' percent
    void eraseLive();                     // back to where the live lines began, and clear from there
    int rowsDrawn(int columns) const;     // the rows the live lines take at that width
    int usableColumns() const;
    void printDeciles();
    void emitDeciles();

    ProgressMode mode_;
    uint32_t blocks_;
    ProgressOutput output_;
    EventWriter *events_;
    MeterWatch watch_;
    std::vector<size_t> drawn_;   // the length of each live line on screen
    int nameWidth_ = 8;
    std::string status_;
    std::optional<SlotBoard> board_;
};

}  // namespace kplx
