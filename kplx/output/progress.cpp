// Drawing the meters' progress: live lines redrawn in place, one line for all, plain 10 % lines,
// or events.
#include "kplx/output/progress.h"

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

}  // namespace

std::string phaseWords(MeterPhase phase, uint32_t attempt, uint32_t attempts)
{
    switch (phase) {
    case MeterPhase::checking: return "checking that it is a meter";
    case MeterPhase::askingVersion: return "asking its version";
    case MeterPhase::queued: return "waiting for a transfer slot (--jobs)";
    case MeterPhase::waitingToRetry:
        return "waiting for the meter to fall silent before attempt " + std::to_string(attempt) + " of " +
               std::to_string(attempts);
    case MeterPhase::starting:
    case MeterPhase::loading: break;
    }
    return "";
}


MeterWatch::Meter &MeterWatch::add(const std::string &name, const MeterProgress &progress, const MeterTag &tag)
{
    Meter m;
    m.name = name;
    m.tag = tag;
    m.progress = &progress;
    m.added = Clock::now();
    m.attemptStart = m.added;
    meters_.push_back(m);
    return meters_.back();
}

void MeterWatch::ended(const MeterProgress &progress, const MeterReport &report)
{
    for (Meter &m : meters_) {
        if (m.progress != &progress)
            continue;
        observe(m, Clock::now());
        if (!succeeded(report.outcome))
            m.failure = "FAIL " + fullMessage(report);
    }
}

void MeterWatch::remove(const MeterProgress &progress)
{
    for (auto it = meters_.begin(); it != meters_.end(); ++it) {
        if (it->progress == &progress) {
            meters_.erase(it);
            return;
        }
    }
}

void MeterWatch::observe(Meter &m, Clock::time_point now)
{
    const uint32_t attempt = m.progress->attempt;
    const MeterPhase phase = m.progress->phase;
    // A wait shorter than the time between two looks is told all the same.
    if (!m.toldSlot && m.progress->waitedForSlot) {
        m.toldSlot = true;
        if (m.phase != MeterPhase::queued && phase != MeterPhase::queued)
            tell(m, MeterPhase::queued);
    }
    if (attempt != m.attempt) {   // a new attempt counts from the start again
        if (m.toldLoading < m.attempt)
            tell(m, MeterPhase::loading);   // the last one came and went between two looks
        m.attempt = attempt;
        m.attemptStart = now;
        m.lastDecile = 0;
        if (phase != MeterPhase::waitingToRetry)
            tell(m, MeterPhase::waitingToRetry);
        if (phase == MeterPhase::loading)
            m.phase = MeterPhase::waitingToRetry;   // so that its loading is told below
    }
    if (phase != m.phase) {
        if (m.phase == MeterPhase::queued)
            m.queuedFor += now - m.queuedSince;
        if (phase == MeterPhase::queued)
            m.queuedSince = now;
        if (phase == MeterPhase::loading)   // its transfer begins now: its rate counts from here
            m.attemptStart = now;
        m.phase = phase;
        m.toldSlot |= phase == MeterPhase::queued;
        tell(m, phase);
    }
    if (!m.ended && m.progress->done) {
        m.ended = true;
        m.end = now;
    }
}

void MeterWatch::tell(Meter &m, MeterPhase phase)
{
    if (phase == MeterPhase::loading)
        m.toldLoading = m.attempt;
    if (phase == MeterPhase::loading || phase == MeterPhase::queued || phase == MeterPhase::waitingToRetry)
        tell_(m, phase);
}

void MeterWatch::look(uint32_t blocks, const Step &step)
{
    const Clock::time_point now = Clock::now();
    for (Meter &m : meters_) {
        observe(m, now);
        const uint32_t sent = m.progress->blocksSent;
        const uint32_t decile = blocks ? static_cast<uint32_t>(uint64_t{sent} * 10 / blocks) : 0;
        // Every 10 % gets its step, however many were passed since the last look.
        while (m.lastDecile < decile) {
            m.lastDecile += 1;
            step(m, m.lastDecile);
        }
    }
}

ProgressDisplay::ProgressDisplay(ProgressMode mode, uint32_t blocks, ProgressOutput output, EventWriter *events)
    : mode_(mode == ProgressMode::events && events == nullptr ? ProgressMode::none : mode), blocks_(blocks),
      output_(std::move(output)), events_(events), watch_([this](const Meter &m, MeterPhase phase) { tell(m, phase); })
{
}

void ProgressDisplay::add(const std::string &name, const MeterProgress &progress, const MeterTag &tag)
{
    watch_.add(name, progress, tag);
    if (static_cast<int>(name.size()) > nameWidth_)
        nameWidth_ = static_cast<int>(name.size());
    if (mode_ == ProgressMode::events)
        events_->write(meterEvent("found", tag));
}

void ProgressDisplay::ended(const MeterProgress &progress, const MeterReport &report)
{
    // Its last 10 % lines (or events) come before its result.
    if (mode_ == ProgressMode::plain)
        printDeciles();
    else if (mode_ == ProgressMode::events)
        emitDeciles();
    watch_.ended(progress, report);
}

void ProgressDisplay::remove(const MeterProgress &progress)
{
    watch_.remove(progress);
}

void ProgressDisplay::status(const std::string &text)
{
    status_ = text;
}

void ProgressDisplay::showBoard(const std::vector<std::string> &slots)
{
    if (mode_ == ProgressMode::live)
        board_.emplace(slots);
}

std::vector<std::string> ProgressDisplay::boardLines(int columns)
{
    for (const Meter &m : watch_.meters())
        if (!m.ended && !m.tag.slot.empty() && blocks_ > 0)
            board_->progress(m.tag.slot, static_cast<unsigned>(uint64_t{m.progress->blocksSent} * 100 / blocks_));
    return board_->lines(columns);
}

std::string ProgressDisplay::line(const std::string &name, uint32_t sent, uint32_t total, double elapsed,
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

std::string ProgressDisplay::wordsLine(const std::string &name, const std::string &words, int nameWidth, int columns)
{
    std::string text = padded(name, nameWidth) + "  " + words;
    if (text.size() > static_cast<size_t>(columns) && columns > 3)
        text = text.substr(0, static_cast<size_t>(columns) - 3) + "...";
    return text;
}


void ProgressDisplay::tell(const Meter &m, MeterPhase phase)
{
    const uint32_t attempts = m.progress->attempts;
    if (mode_ == ProgressMode::events) {
        if (phase == MeterPhase::loading) {
            Record e = meterEvent("loading", m.tag);
            e["attempt"] = m.attempt;
            e["attempts"] = attempts;
            events_->write(e);
        } else {
            Record e = meterEvent("waiting", m.tag);
            e["for"] = phase == MeterPhase::queued ? "slot" : "retry";
            e["message"] = phaseWords(phase, m.attempt, attempts);
            events_->write(e);
        }
    } else if (mode_ == ProgressMode::plain && phase != MeterPhase::loading) {
        std::fprintf(output_.out, "%s: %s\n", m.name.c_str(), phaseWords(phase, m.attempt, attempts).c_str());
    }
}

std::string ProgressDisplay::compactLine(const std::vector<Glance> &meters, uint32_t total, double elapsed)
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

int ProgressDisplay::rowsDrawn(int columns) const
{
    int rows = 0;
    for (size_t length : drawn_)
        rows += rowsOf(length, columns);
    return rows;
}

void ProgressDisplay::eraseLive()
{
    std::fputs((cursorUp(rowsDrawn(usableColumns())) + "\r\x1b[J").c_str(), output_.out);
    drawn_.clear();
}

int ProgressDisplay::usableColumns() const
{
    const int columns = output_.size().columns;
    return columns > 1 ? columns : 2;
}

std::string ProgressDisplay::liveLine(const Meter &m, Clock::time_point now, int columns) const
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

void ProgressDisplay::drawLive()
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

void ProgressDisplay::printDeciles()
{
    watch_.look(blocks_, [this](const Meter &m, uint32_t decile) {
        const uint32_t at = static_cast<uint32_t>((uint64_t{blocks_} * decile + 9) / 10);
        std::fprintf(output_.out, "%s: %3u%% (%u of %u blocks)\n", m.name.c_str(), decile * 10, at, blocks_);
    });
    std::fflush(output_.out);
}

void ProgressDisplay::emitDeciles()
{
    watch_.look(blocks_, [this](const Meter &m, uint32_t decile) {
        Record e = meterEvent("progress", m.tag);
        e["attempt"] = m.attempt;
        e["percent"] = decile * 10;
        e["blocksSent"] = static_cast<uint32_t>((uint64_t{blocks_} * decile + 9) / 10);
        e["blocks"] = blocks_;
        events_->write(e);
    });
}

void ProgressDisplay::update()
{
    if (mode_ == ProgressMode::live)
        drawLive();
    else if (mode_ == ProgressMode::plain)
        printDeciles();
    else if (mode_ == ProgressMode::events)
        emitDeciles();
}

void ProgressDisplay::message(const std::string &text, bool error)
{
    if (mode_ == ProgressMode::live && !drawn_.empty()) {
        // Up over the live lines and clear them; they are drawn again below the message.
        eraseLive();
        std::fflush(output_.out);
    }
    // Events own stdout: any other line goes to stderr.
    std::FILE *to = error || mode_ == ProgressMode::events ? output_.err : output_.out;
    std::fprintf(to, "%s\n", text.c_str());
    std::fflush(to);
    if (mode_ == ProgressMode::live && (!watch_.meters().empty() || !status_.empty() || board_))
        drawLive();
}

void ProgressDisplay::finish()
{
    update();
    mode_ = ProgressMode::none;   // what follows is written below the last lines drawn
}

}  // namespace kplx
