// A meter's result and the database's news, in the lines people read.
#include "kplx/output/people_lines.h"

namespace kplx {

void PeopleLines::skipped(const MeterReport &report)
{
    message(resultText(report, ResultWord::skip, style()), false);
}

void PeopleLines::result(const MeterReport &report, const Record &)
{
    message(resultText(report, wordOf(report), style()), false);
}

void PeopleLines::database(const DatabaseNews &news)
{
    if (news.kind != DatabaseNews::Kind::backlog)   // the backlog is in the station's idle line
        message("kplx: " + news.text, news.kind != DatabaseNews::Kind::connected);
}

}  // namespace kplx
