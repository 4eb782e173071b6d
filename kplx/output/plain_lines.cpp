// Plain progress lines: a meter's waits and every 10 % of its blocks.
#include "kplx/output/plain_lines.h"

#include <cstdio>

namespace kplx {

// The watch reports a meter's queued and retry waits as they begin. Each is printed as one line on
// stdout. Loading is skipped because phaseWords gives "" for it, and that meter's progress shows
// only as the 10 % lines from printSteps.
PlainLines::PlainLines(bool station, bool colour, ProgressOutput output)
    : PeopleLines(station, colour), output_(std::move(output)), watch_([this](const MeterWatch::Meter &m, MeterPhase phase) {
          if (phase != MeterPhase::loading)   // its bar is the 10 % lines
              std::fprintf(output_.out, "%s: %s\n", m.name.c_str(), phaseWords(phase, m.attempt, m.progress->attempts).c_str());
      })
{
}

void PlainLines::meterStarted(const std::string &name, const MeterProgress &progress, const MeterIdentity &meter)
{
    watch_.add(name, progress, meter);
}

void PlainLines::meterEnded(const MeterProgress &progress, const MeterReport &report)
{
    printSteps();   // its last 10 % lines come before its result
    watch_.ended(progress, report);
}

void PlainLines::message(const std::string &text, bool error)
{
    // Flushing after every line lets a pipe or file reader see each message as soon as it is
    // written.
    std::FILE *to = error ? output_.err : output_.out;
    std::fprintf(to, "%s\n", text.c_str());
    std::fflush(to);
}

void PlainLines::printSteps()
{
    watch_.look(blocks_, [this](const MeterWatch::Meter &m, uint32_t decile) {
        // The block count is rounded up and computed in 64 bits so the product cannot overflow.
        // With 25 blocks and decile 3, (75 + 9) / 10 = 8, printing " 30% (8 of 25 blocks)".
        const uint32_t at = static_cast<uint32_t>((uint64_t{blocks_} * decile + 9) / 10);
        std::fprintf(output_.out, "%s: %3u%% (%u of %u blocks)\n", m.name.c_str(), decile * 10, at, blocks_);
    });
    std::fflush(output_.out);
}

}  // namespace kplx
