// The meters on a terminal: one line per meter, redrawn in place (serial, bar, blocks sent of
// total, percent, elapsed, bytes/s, time left; what it waits for in words while no block moves;
// FAIL and the reason the moment it fails), or one line for them all when their lines would
// not fit. Lines that come meanwhile are written above them. A station with slots shows its
// board (output/slot_board.h) in the meters' place, told what happens in each slot.
#pragma once

#include "kplx/output/people_lines.h"
#include "kplx/output/progress.h"
#include "kplx/output/slot_board.h"

#include <optional>

namespace kplx {

class LiveLines : public PeopleLines {
public:
    // `station`: the results' advice is a station's.
    explicit LiveLines(bool station, ProgressOutput output = ProgressOutput());

    void fileRead(const FileFacts &file) override { blocks_ = static_cast<uint32_t>(file.blocks); }
    void meterStarted(const std::string &name, const MeterProgress &progress, const MeterIdentity &meter) override;
    void meterEnded(const MeterProgress &progress, const MeterReport &report) override { watch_.ended(progress, report); }
    void meterGone(const MeterProgress &progress) override { watch_.remove(progress); }
    void update() override;          // at most ten times a second
    void finishMeters() override;    // the last redraw; the lines stay on screen
    // The board of these slots in the meters' place, each loading meter's percent taken from
    // its progress by its slot.
    void showSlots(const std::vector<std::string> &slots) override;
    void meterLeft(const MeterIdentity &meter) override;
    void ignored(const MeterReport &report) override;
    void result(const MeterReport &report, const Record &record) override;
    void status(const std::string &text) override { status_ = text; }   // a last line below the meters'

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

protected:
    void message(const std::string &text, bool error) override;
    size_t resultWidth() const override;

private:
    using Clock = MeterWatch::Clock;
    using Meter = MeterWatch::Meter;

    std::string liveLine(const Meter &m, Clock::time_point now, int columns) const;
    void drawLive();
    std::vector<std::string> boardLines(int columns);   // with the loading meters' percent
    void eraseLive();                     // back to where the live lines began, and clear from there
    int rowsDrawn(int columns) const;     // the rows the live lines take at that width
    int usableColumns() const;

    ProgressOutput output_;
    uint32_t blocks_ = 0;
    MeterWatch watch_;
    std::vector<size_t> drawn_;   // the length of each live line on screen
    int nameWidth_ = 8;
    std::string status_;
    std::optional<SlotBoard> board_;
    bool finished_ = false;
};

}  // namespace kplx
