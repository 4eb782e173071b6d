// Failures and problems on stderr, and nothing else.
#include "kplx/output/quiet_lines.h"

#include "kplx/output/wording.h"

namespace kplx {

void QuietLines::complain(const std::string &text)
{
    std::fprintf(err_, "kplx: %s\n", text.c_str());
    std::fflush(err_);
}

void QuietLines::result(const MeterReport &report, const Record &)
{
    // Only a FAIL reaches stderr, never in colour and at the standard result width. PASS and SKIP
    // stay unsaid.
    if (wordOf(report) == ResultWord::fail)
        complain(resultText(report, ResultWord::fail, ResultStyle{station_, false, kResultWidth, true}));
}

void QuietLines::database(const DatabaseNews &news)
{
    // Only notices are problems; connected and backlog news print nothing here.
    if (news.kind == DatabaseNews::Kind::notice)
        complain(news.text);
}

}  // namespace kplx
