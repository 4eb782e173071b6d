// The meters' live lines on a terminal, redrawn in place, or one line for them all; the
// station's board in their place; the lines written meanwhile above them.
#include "kplx/output/live_lines.h"

#include <cstdio>

namespace kplx {

namespace {

constexpr int kBarWidth = 24;
constexpr int kShortestBar = 10;

std::string clock(double seconds)
{
    if (seconds < 0)
        seconds = 0;
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%02ld:%02ld", s / 60, s % 60);
    return text;
}

std::string rate(double bytesPerSecond)
{
    char text[24];
    if (bytesPerSecond >= 1000)
        std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1000);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    return text;
}

// The rows a line of `length` characters takes at `columns`. Most terminals (VTE, Konsole,
// Windows Terminal, tmux) rewrap what is on screen when they are made narrower, so a line
// drawn to fit may take several rows after a resize; counting them keeps a redraw from
// leaving the top of the old lines behind.
int rowsOf(size_t length, int columns)
{
    const size_t c = static_cast<size_t>(columns);
    return length == 0 ? 1 : static_cast<int>((length + c - 1) / c);
}

std::string cursorUp(int rows)
{
    return rows > 0 ? "\x1b[" + std::to_string(rows) + "A" : "";
}

std::string padded(const std::string &name, int width)
{
    return name + std::string(static_cast<size_t>(width) > name.size() ? static_cast<size_t>(width) - name.size() : 0, ' ');
}

// The columns a line takes: its characters less the colour sequences (ESC [ ... m).
size_t visibleLength(const std::string &text)
{
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            const size_t m = text.find('m', i);
            i = m == std::string::npos ? text.size() : m;
            continue;
        }
        ++n;
    }
    return n;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A serial as the board shows it.
std::string boardSerial(const MeterIdentity &meter)
{
    return meter.serial.empty() ? "(no serial)" : meter.shownSerial();
}

}  // namespace

LiveLines::LiveLines(bool station, ProgressOutput output)
    : PeopleLines(station, output.colour), output_(std::move(output))
{
}

void LiveLines::meterStarted(const std::string &name, const MeterProgress &progress, const MeterIdentity &meter)
{
    if (board_)
        board_->started(meter.shownSlot(), boardSerial(meter));
    watch_.add(name, progress, meter);
    if (static_cast<int>(name.size()) > nameWidth_)
        nameWidth_ = static_cast<int>(name.size());
}

void LiveLines::update()
{
    if (!finished_)
        drawLive();
}

void LiveLines::finishMeters()
{
    update();
    finished_ = true;   // what follows is written below the last lines drawn
}

void LiveLines::showSlots(const std::vector<std::string> &slots)
{
    board_.emplace(slots);
}

void LiveLines::meterLeft(const MeterIdentity &meter)
{
    if (board_)
        board_->left(meter.shownSlot());
}

void LiveLines::ignored(const MeterReport &report)
{
    skipped(report);
    if (board_)
        board_->ignored(report.location.empty() ? "a port the system does not name" : report.shownLocation());
}

void LiveLines::result(const MeterReport &report, const Record &record)
{
    PeopleLines::result(report, record);
    if (board_)
        board_->result(report.shownSlot(), boardSerial(report), succeeded(report.outcome),
                       outcomeName(report.outcome), report.seconds);
}

// Result lines fit 100 columns, and a narrower terminal's width while the meters' lines show.
size_t LiveLines::resultWidth() const
{
    const int columns = output_.size().columns;
    if (!finished_ && columns > 20 && static_cast<size_t>(columns) <= kResultWidth)
        return static_cast<size_t>(columns) - 1;
    return kResultWidth;
}

void LiveLines::message(const std::string &text, bool error)
{
    if (!finished_ && !drawn_.empty()) {
        // Up over the live lines and clear them; they are drawn again below the message.
        eraseLive();
        std::fflush(output_.out);
    }
    std::FILE *to = error ? output_.err : output_.out;
    std::fprintf(to, "%s\n", text.c_str());
    std::fflush(to);
    if (!finished_ && (!watch_.meters().empty() || !status_.empty() || board_))
        drawLive();
}

std::string LiveLines::line(const std::string &name, uint32_t sent, uint32_t total, double elapsed,
                                  double attemptElapsed, int nameWidth, int columns)
{
    if (total == 0)
        total = 1;
    if (sent > total)
        sent = total;
    const double bytesPerSecond = attemptElapsed > 0 ? sent * 128.0 / attemptElapsed : 0;
    const std::string left = sent == 0 || bytesPerSecond <= 0 ? "--:--" : clock((total - sent) * 128.0 / bytesPerSecond);
    const int digits = static_cast<int>(std::to_string(total).size());
    char counts[64];
    std::snprintf(counts, sizeof counts, "%*u/%u %3u%%", digits, sent, total, static_cast<unsigned>(uint64_t{sent} * 100 / total));
    // Dropped right to left while the line is too long: the rate, the time left, the elapsed time.
    std::vector<std::string> tail = {clock(elapsed), rate(bytesPerSecond), left + " left"};
    const std::vector<size_t> dropOrder = {1, 2, 0};
    std::vector<bool> shown(tail.size(), true);
    auto compose = [&](int barWidth) {
        const int filled = static_cast<int>(uint64_t{sent} * static_cast<uint64_t>(barWidth) / total);
        std::string text = padded(name, nameWidth) + " [" + std::string(static_cast<size_t>(filled), '#') +
                           std::string(static_cast<size_t>(barWidth - filled), '-') + "] " + counts;
        for (size_t i = 0; i < tail.size(); ++i)
            if (shown[i])
                text += "  " + tail[i];
        return text;
    };
    std::string text = compose(kBarWidth);
    for (size_t i = 0; text.size() > static_cast<size_t>(columns) && i < dropOrder.size(); ++i) {
        shown[dropOrder[i]] = false;
        text = compose(kBarWidth);
    }
    // Then a shorter bar; the counts are the last thing a narrow line keeps.
    for (int bar = kBarWidth - 1; text.size() > static_cast<size_t>(columns) && bar >= kShortestBar; --bar)
        text = compose(bar);
    return text;
}

std::string LiveLines::wordsLine(const std::string &name, const std::string &words, int nameWidth, int columns)
{
    std::string text = padded(name, nameWidth) + "  " + words;
    if (text.size() > static_cast<size_t>(columns) && columns > 3)
        text = text.substr(0, static_cast<size_t>(columns) - 3) + "...";
    return text;
}

std::string LiveLines::compactLine(const std::vector<Glance> &meters, uint32_t total, double elapsed)
{
    if (total == 0)
        total = 1;
    size_t done = 0, failed = 0, loading = 0, waiting = 0;
    uint32_t lowest = 100, highest = 0;
    for (const Glance &g : meters) {
        if (g.done) {
            ++(g.failed ? failed : done);
        } else if (g.sent == 0) {
            ++waiting;
        } else {
            ++loading;
            const uint32_t percent = static_cast<uint32_t>(uint64_t{g.sent < total ? g.sent : total} * 100 / total);
            lowest = percent < lowest ? percent : lowest;
            highest = percent > highest ? percent : highest;
        }
    }
    std::string text = std::to_string(meters.size()) + " meters:";
    std::string sep = " ";
    auto part = [&](size_t n, const std::string &what) {
        if (n) {
            text += sep + std::to_string(n) + " " + what;
            sep = ", ";
        }
    };
    part(done, "done");
    part(failed, "failed");
    part(loading, "loading " + std::to_string(lowest) + (highest != lowest ? "-" + std::to_string(highest) : "") + " %");
    part(waiting, "waiting");
    return text + "  " + clock(elapsed);
}

int LiveLines::rowsDrawn(int columns) const
{
    int rows = 0;
    for (size_t length : drawn_)
        rows += rowsOf(length, columns);
    return rows;
}

void LiveLines::eraseLive()
{
    std::fputs((cursorUp(rowsDrawn(usableColumns())) + "\r\x1b[J").c_str(), output_.out);
    drawn_.clear();
}

int LiveLines::usableColumns() const
{
    const int columns = output_.size().columns;
    return columns > 1 ? columns : 2;
}

std::string LiveLines::liveLine(const Meter &m, Clock::time_point now, int columns) const
{
    if (!m.failure.empty()) {
        std::string text = wordsLine(m.name, m.failure, nameWidth_, columns);
        if (output_.colour) {
            const size_t at = text.find("FAIL");
            text = text.substr(0, at) + "\x1b[31mFAIL\x1b[0m" + text.substr(at + 4);
        }
        return text;
    }
    if (!m.ended && m.phase != MeterPhase::loading && m.phase != MeterPhase::starting)
        return wordsLine(m.name, phaseWords(m.phase, m.attempt, m.progress->attempts), nameWidth_, columns);
    const Clock::time_point at = m.ended ? m.end : now;
    const Clock::duration queued = m.phase == MeterPhase::queued ? m.queuedFor + (at - m.queuedSince) : m.queuedFor;
    return line(m.name, m.progress->blocksSent, blocks_, seconds(at - m.added - queued), seconds(at - m.attemptStart),
                nameWidth_, columns);
}

std::vector<std::string> LiveLines::boardLines(int columns)
{
    for (const Meter &m : watch_.meters())
        if (!m.ended && !m.meter.slot.empty() && blocks_ > 0)
            board_->progress(m.meter.shownSlot(), static_cast<unsigned>(uint64_t{m.progress->blocksSent} * 100 / blocks_));
    return board_->lines(columns);
}

void LiveLines::drawLive()
{
    const platform::TerminalSize size = output_.size();
    const int columns = size.columns > 1 ? size.columns : 2;
    const Clock::time_point now = Clock::now();
    std::vector<std::string> lines;
    std::vector<Glance> glances;
    double longest = 0;
    for (Meter &m : watch_.meters()) {
        watch_.observe(m, now);
        lines.push_back(liveLine(m, now, columns - 1));
        glances.push_back({m.ended, !m.failure.empty(), m.progress->blocksSent});
        if (!m.ended && seconds(now - m.added - m.queuedFor) > longest)
            longest = seconds(now - m.added - m.queuedFor);
    }
    // The cursor's line sits below the meters' lines; were they more than the rows above it,
    // the top ones would scroll away where no redraw can reach them.
    const size_t statusRows = status_.empty() ? 0 : 1;
    if (lines.size() + statusRows + 1 > static_cast<size_t>(size.rows > 1 ? size.rows : 1))
        lines = {compactLine(glances, blocks_, longest)};
    if (glances.empty())
        lines.clear();
    if (board_) {   // the board in the meters' place, where it fits
        std::vector<std::string> board = boardLines(columns - 1);
        if (board.size() + statusRows + 1 <= static_cast<size_t>(size.rows > 1 ? size.rows : 1))
            lines = std::move(board);
    }
    if (!status_.empty())
        lines.push_back(status_.substr(0, static_cast<size_t>(columns - 1)));

    // Over the old lines, as many rows as they take now. Each line stops short of the last
    // column, where some terminals wrap at once. Whatever of the old is left below goes.
    std::string frame = cursorUp(rowsDrawn(columns));
    drawn_.clear();
    for (const std::string &text : lines) {
        frame += "\r" + text + "\x1b[K\n";
        drawn_.push_back(visibleLength(text));
    }
    // From the first column even with no line drawn: a terminal that echoed ^C has moved it.
    frame += "\r\x1b[J";
    std::fputs(frame.c_str(), output_.out);
    std::fflush(output_.out);
}

}  // namespace kplx
