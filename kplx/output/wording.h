// How a meter's result and a stop are said: the same words on the terminal, in the station's
// lines and in the summary. A result line starts with a fixed word (PASS, FAIL, SKIP), names the
// meter by serial number and port, says what happened in the operator's terms, and below it,
// indented, the technical detail and, for a failure, what to do. Lines fit 100 columns.
#pragma once

#include "kplx/common/meter_report.h"
#include "kplx/output/sink.h"

#include <cstddef>
#include <string>

namespace kplx {

enum class ResultWord { pass, fail, skip };

const char *wordText(ResultWord word);          // "PASS", "FAIL", "SKIP"
ResultWord wordOf(const MeterReport &report);   // PASS when it succeeded, else FAIL

constexpr size_t kResultWidth = 100;

struct ResultStyle {
    bool station = false;   // the advice: a replug loads it again
    bool colour = false;    // the word in green (PASS) or red (FAIL)
    size_t width = kResultWidth;
    bool oneLine = false;   // the detail and the advice after "; " on the same line (stderr)
};

// The whole result, its lines joined by "\n" (no newline at the end):
//   FAIL KP000002 at 1-2.4: the meter answered 0x15 (NAK) to block 42 of 548
//        the meter is only partly loaded: replug it and load it again
std::string resultText(const MeterReport &report, ResultWord word, const ResultStyle &style);

// What an operator does about a failure ("" when the message says it, or for a success).
std::string adviceFor(const MeterReport &report, bool station);

// ", after 2 attempts (attempt 1: ...)", naming each attempt before the last, whose outcome
// the report's message tells; "" for a load that needed one.
std::string earlierAttempts(const MeterReport &report);

// `text` broken at spaces into lines of at most `width` columns, the first indented by
// `firstIndent` spaces and the others by `indent`; a word longer than a line stands whole.
std::string wrapped(const std::string &text, size_t width, size_t indent, size_t firstIndent);

// Says once that a stop was asked for (and how long finishing can take, when meters are
// loading), and once that the wait is being given up.
class StopNotices {
public:
    void tell(Sink &sinks, bool loading);

private:
    bool toldStopping_ = false, toldAbandoning_ = false;
};

}  // namespace kplx
