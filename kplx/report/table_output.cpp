// A report as a table that fits the terminal.
#include "kplx/report/outputs.h"

#include "kplx/common/device_text.h"
#include "kplx/report/utc_time.h"

#include <algorithm>
#include <cstdio>

namespace kplx::report {

namespace {

// The columns after the group's name, and the two spaces before each.
constexpr size_t kFiguresWidth = 6 + 6 + 6 + 6 + 7 + 7 + 7 + 11 + 11 + 9 * 2;

// "12-13 06:01": the year is in the heading.
std::string shortTime(int64_t ms) { return minuteText(ms).substr(5); }

std::string fitted(const std::string &text, size_t width)
{
    if (text.size() <= width)
        return text;
    // Cut at a character's start, and say it was cut.
    size_t cut = width - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "~";
}

std::string row(const std::string &name, size_t nameWidth, const Figures &f)
{
    char line[256];
    std::snprintf(line, sizeof line, "%-*s  %6llu  %6llu  %6s  %6s  %7llu  %7s  %7s  %-11s  %-11s",
                  static_cast<int>(nameWidth), fitted(name, nameWidth).c_str(), static_cast<unsigned long long>(f.meters),
                  static_cast<unsigned long long>(f.loads), percentText(f.firstPassYield()).c_str(),
                  percentText(f.finalYield()).c_str(), static_cast<unsigned long long>(f.retries),
                  secondsText(f.medianSeconds).c_str(), secondsText(f.p95Seconds).c_str(),
                  f.loads + f.refusals.size() > 0 ? shortTime(f.firstMs).c_str() : "-",
                  f.loads + f.refusals.size() > 0 ? shortTime(f.lastMs).c_str() : "-");
    std::string out = line;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out + "\n";
}

// `text` in lines of at most `width` columns (a word longer than a line stands alone), the
// first after `first`, the others after `next`.
std::string wrapped(const std::string &text, size_t width, const std::string &first, const std::string &next)
{
    std::string out, line = first;
    bool empty = true;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string word = text.substr(at, end - at);
        if (!empty && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = next;
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
        at = end + 1;
    }
    return empty ? out : out + line + "\n";
}

// "  failed 19: nak 12, ...; refused: ..." under its group's row.
std::string detail(const Figures &f, size_t width)
{
    std::string text;
    if (f.failed() > 0)
        text = "failed " + std::to_string(f.failed()) + ": " + countsText(f.failures);
    if (!f.refusals.empty())
        text += (text.empty() ? "" : "; ") + std::string("refused: ") + countsText(f.refusals);
    return wrapped(shownText(text), width, "  ", "    ");
}

}  // namespace

std::string tableText(const Report &report, size_t width)
{
    const char *by = groupByName(report.by);
    std::string out = "kplx report by " + std::string(by) + ": ";
    if (report.total.loads == 0 && report.total.refusals.empty()) {
        out += "no loads\n";
        const std::string left = notCountedText(report.skipped);
        return out + (left.empty() ? "" : wrapped("not counted: " + left, width, "", "  "));
    }
    size_t nameWidth = std::max(std::string(by).size(), std::string("(all)").size());   // the total's row too
    // A log's text reaches the terminal in kplx's shown form: an ESC in a station's name would
    // act on it.
    for (const Figures &g : report.groups)
        nameWidth = std::max(nameWidth, shownText(groupName(report, g)).size());
    nameWidth = std::min(nameWidth, width > kFiguresWidth + 5 ? width - kFiguresWidth : size_t{5});

    out += std::to_string(report.total.loads) + " loads of " + std::to_string(report.total.meters) + " meters, " +
           spanText(report) + "\n";
    char heading[256];
    std::snprintf(heading, sizeof heading, "%-*s  %6s  %6s  %6s  %6s  %7s  %7s  %7s  %-11s  %s\n",
                  static_cast<int>(nameWidth), by, "meters", "loads", "FPY", "final", "retries", "median", "p95",
                  "first", "last");
    out += heading;
    for (const Figures &g : report.groups) {
        out += row(shownText(groupName(report, g)), nameWidth, g);
        out += detail(g, width);
    }
    if (report.groups.size() > 1) {
        out += row("(all)", nameWidth, report.total);
        out += detail(report.total, width);
    }
    out += "FPY, final: first-pass and final yield of the meters first loaded in each group (see kplx(1))\n"
           "median, p95: seconds of the group's ok loads; times in UTC\n";
    const std::string left = notCountedText(report.skipped);
    if (!left.empty())
        out += wrapped("not counted: " + left, width, "", "  ");
    return out;
}

}  // namespace kplx::report
