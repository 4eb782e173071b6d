// A meter's result in lines, what to do about a failure, and what a stop says.
#include "kplx/output/wording.h"

#include "core/replies.h"
#include "core/steps.h"
#include "kplx/common/device_text.h"
#include "kplx/platform/interrupt.h"

#include <cctype>
#include <cstdio>

namespace kplx {

namespace {

constexpr size_t kIndent = 5;   // under the text after the word ("PASS ")

// ANSI green for PASS and red for FAIL; SKIP gets "", which resultText takes as no colour.
const char *colourOf(ResultWord word)
{
    switch (word) {
    case ResultWord::pass: return "\x1b[32m";
    case ResultWord::fail: return "\x1b[31m";
    case ResultWord::skip: break;
    }
    return "";
}

// Frames count as sent when the count is above zero or when any attempt is recorded.
bool sentFrames(const MeterReport &r) { return r.framesSent > 0 || !r.attempts.empty(); }

std::string headLine(const MeterReport &r, ResultWord word)
{
    const std::string name = r.name();
    // A nameless meter's line starts straight with the message.
    std::string line = (name.empty() ? "" : name + ": ") + r.message;
    // Only a passing plain ok load gets its time, with one decimal: 7.73 s adds ", 7.7 s" before
    // the earlier attempts.
    if (word == ResultWord::pass && r.outcome == Outcome::ok) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, ", %.1f s", r.seconds);
        line += seconds;
    }
    return line + earlierAttempts(r);
}

}  // namespace

const char *wordText(ResultWord word)
{
    switch (word) {
    case ResultWord::pass: return "PASS";
    case ResultWord::fail: return "FAIL";
    case ResultWord::skip: break;
    }
    return "SKIP";
}

// Never gives SKIP.
ResultWord wordOf(const MeterReport &report) { return succeeded(report.outcome) ? ResultWord::pass : ResultWord::fail; }

std::string adviceFor(const MeterReport &r, bool station)
{
    // In a station a replug alone loads the meter again; elsewhere the operator must also run the
    // load again.
    const std::string again = station ? "replug it to load it again" : "replug it and load it again";
    switch (r.outcome) {
    case Outcome::nak:
    case Outcome::badReply: return "the meter is only partly loaded: " + again;
    case Outcome::silent: return "check that the meter is on and its cable is in, then " + again;
    case Outcome::endNotConfirmed: return "the meter did not take the database: " + again;
    case Outcome::unplugged:
        return station ? "the meter is only partly loaded: plug it in again to load it again"
                       : "the meter is only partly loaded: plug it in again and load it again";
    case Outcome::interrupted:
        // An interrupted meter is only partly loaded when frames went to it; otherwise its
        // database was never sent.
        return sentFrames(r) ? "the meter is only partly loaded: load it again" : "its database was not sent: load it again";
    case Outcome::portError: return "check the cable and this machine's access to it (kplx doctor), then " + again;
    case Outcome::busy: return "close the program that has it, then " + again;
    case Outcome::unchecked:
    case Outcome::sharedSerial:
    case Outcome::notAMeter:
    case Outcome::ok:
    case Outcome::wouldLoad:
    case Outcome::wrongVersion:
    case Outcome::alreadyLoaded:
    case Outcome::quotaReached: break;   // the message says what to do, or there is nothing to do
    case Outcome::plantUnreachable: return "mend the plant database's connection (kplx doctor, --db), then " + again;
    }
    // Outcomes that return nothing above get no advice.
    return "";
}

namespace {

// Whether a line may break at the space `at`: never between a number and its unit ("16 ms",
// "14 %") nor after "default" (", default 2)"), which read as one.
bool breakable(const std::string &text, size_t at)
{
    // The word before the space starts just after the previous space, or at 0.
    const size_t prevStart = text.rfind(' ', at - 1) == std::string::npos ? 0 : text.rfind(' ', at - 1) + 1;
    const std::string prev = text.substr(prevStart, at - prevStart);
    // The word after runs to the next space; with none, the npos length takes the rest of the
    // text.
    const std::string next = text.substr(at + 1, text.find(' ', at + 1) - (at + 1));
    const bool number = !prev.empty() && std::isdigit(static_cast<unsigned char>(prev.back()));
    // No break between a word ending in a digit and a unit, as at the space in "16 ms" or "14 %)".
    for (const char *unit : {"ms", "ms)", "ms,", "ms;", "%", "%)", "%,", "s", "s)", "s,", "bytes", "kB/s"})
        if (number && next == unit)
            return false;
    // After "default" or "(default", a break is refused only when the next word starts with a
    // digit, as in ", default 2)"; any other space may break.
    return !(prev == "default" || prev == "(default") || next.empty() || !std::isdigit(static_cast<unsigned char>(next[0]));
}

}  // namespace

std::string wrapped(const std::string &text, size_t width, size_t indent, size_t firstIndent)
{
    std::string out, rest = text;
    size_t pad = firstIndent;
    for (;;) {
        // The columns left after the pad, never below 1: width 100 with pad 5 leaves 95.
        const size_t room = width > pad + 1 ? width - pad : 1;
        size_t cut = std::string::npos;
        if (rest.size() > room) {
            // Backwards from `room` for the last breakable space; a space at `room` still leaves
            // `room` characters before it. Stopping above 0 keeps a line from being empty.
            for (size_t at = rest.rfind(' ', room); at != std::string::npos && at > 0; at = rest.rfind(' ', at - 1))
                if (breakable(rest, at)) {
                    cut = at;
                    break;
                }
            // One word longer than the line: whole, to its end.
            for (size_t at = rest.find(' ', room); cut == std::string::npos && at != std::string::npos;
                 at = rest.find(' ', at + 1))
                if (breakable(rest, at))
                    cut = at;
        }
        // With no breakable space, the rest is the last line, with no newline after it.
        if (cut == std::string::npos)
            return out + std::string(pad, ' ') + rest;
        out += std::string(pad, ' ') + rest.substr(0, cut) + "\n";
        rest = rest.substr(cut + 1);
        // Later lines take `indent`. resultText passes 0 for the first line and kIndent after, so
        // follow-on lines sit under the text after the word.
        pad = indent;
    }
}

std::string resultText(const MeterReport &r, ResultWord word, const ResultStyle &style)
{
    // Only FAIL gets advice; PASS and SKIP carry none.
    const std::string advice = word == ResultWord::fail ? adviceFor(r, style.station) : std::string();
    if (style.oneLine) {
        // One unwrapped line: the detail and the advice follow, each after "; ", when not empty.
        std::string text = std::string(wordText(word)) + " " + headLine(r, word);
        for (const std::string &more : {r.detail, advice})
            text += more.empty() ? "" : "; " + more;
        return text;
    }
    std::string text = wrapped(std::string(wordText(word)) + " " + headLine(r, word), style.width, kIndent, 0);
    for (const std::string &more : {r.detail, advice})
        if (!more.empty())
            text += "\n" + wrapped(more, style.width, kIndent, kIndent);
    // The colour wraps only the first four characters, the word every text starts with. It is
    // added after wrapping, so the escape bytes never count toward the width.
    if (style.colour && *colourOf(word) != '\0')
        text = colourOf(word) + text.substr(0, 4) + "\x1b[0m" + text.substr(4);
    return text;
}

std::string earlierAttempts(const MeterReport &report)
{
    // A load that needed one attempt lists none.
    if (report.attempts.size() < 2)
        return "";
    std::string out = ", after " + std::to_string(report.attempts.size()) + " attempts (";
    // Every attempt but the last, numbered from 1: three attempts give ", after 3 attempts
    // (attempt 1: …; attempt 2: …)".
    for (size_t i = 0; i + 1 < report.attempts.size(); ++i)
        out += (i ? "; attempt " : "attempt ") + std::to_string(i + 1) + ": " + report.attempts[i].message;
    return out + ")";
}

namespace {

const char *causeName()
{
    switch (platform::stopCause()) {
    case platform::StopCause::terminate: return "SIGTERM";
    case platform::StopCause::hangup: return "SIGHUP";
    case platform::StopCause::consoleClosed: return "the console closing";
    case platform::StopCause::serviceStop: return "the service's stop";
    case platform::StopCause::interrupt: return "Ctrl-C";
    case platform::StopCause::none: break;
    }
    // No cause, or any value not named above, is said as "a stop".
    return "a stop";
}

// What the first stop says: with meters loading, that their frames finish first.
std::string stoppingLine(bool loading)
{
    if (!loading)
        return std::string("stopping on ") + causeName() + ": no meter is loading";
    // The bound is kMaxEmptyReads reads of kTransferReadTimeoutMs each, in whole seconds with the
    // remainder dropped.
    const std::string frame = "finishing the frame in flight (at most " +
                              std::to_string(core::ReplyWait::kMaxEmptyReads * core::kTransferReadTimeoutMs / 1000) + " s)";
    switch (platform::stopCause()) {
    case platform::StopCause::terminate: return "stopping on SIGTERM: " + frame;
    case platform::StopCause::hangup: return "stopping on SIGHUP: " + frame;
    case platform::StopCause::consoleClosed: return "stopping, the console is closing: " + frame;
    case platform::StopCause::serviceStop: return "stopping, the service is stopping: " + frame;
    // Ctrl-C and an unknown cause share the plain line, which tells how to abandon the wait.
    case platform::StopCause::interrupt:
    case platform::StopCause::none: break;
    }
    return "stopping: " + frame + "; press Ctrl-C again to abandon it";
}

}  // namespace

void StopNotices::tell(Sink &sinks, bool loading)
{
    // Each call checks both states, and its flag says each notice only once per StopNotices. Both
    // notices can come in the same call, stopping first.
    if (!toldStopping_ && platform::interrupted()) {
        toldStopping_ = true;
        const std::string line = stoppingLine(loading);
        sinks.complain(line);
        // The same line goes out as a complaint and, with the cause's name, as the sinks' stop
        // notice.
        sinks.stopping(causeName(), line);
    }
    if (!toldAbandoning_ && platform::abandoning()) {
        toldAbandoning_ = true;
        sinks.complain("abandoning the frame in flight; putting the bridges back and closing the ports");
    }
}

}  // namespace kplx
