// A report's figures as the words and numbers every output shows.
#include "kplx/report/outputs.h"

#include "kplx/report/utc_time.h"

#include <cstdio>

namespace kplx::report {

std::string percentText(double fraction)
{
    // A negative fraction means no meters, so it is shown as "-".
    if (fraction < 0)
        return "-";
    char text[16];
    // The fraction is shown as a percentage with one decimal, so 0.9876 gives 98.8%.
    std::snprintf(text, sizeof text, "%.1f%%", fraction * 100);
    return text;
}

std::string secondsText(double seconds)
{
    if (seconds < 0)
        return "-";
    char text[32];
    // Below 1000 seconds three decimals are shown (12.5 gives 12.500); from 1000 on, whole seconds
    // are shown (1234.6 gives 1235).
    std::snprintf(text, sizeof text, seconds < 1000 ? "%.3f" : "%.0f", seconds);
    return text;
}

std::string countsText(const std::map<std::string, uint64_t> &counts)
{
    std::string out;
    // The map's name order is kept, as in "a 2, b 1"; no counts give an empty string.
    for (const auto &[name, n] : counts)
        out += (out.empty() ? "" : ", ") + name + " " + std::to_string(n);
    return out;
}

std::string notCountedText(const Skipped &s)
{
    std::string out;
    // The reasons come in a fixed order and zero counts are left out, so nothing skipped gives an
    // empty string.
    for (const auto &[name, n] : {std::pair{"dry run", s.dryRun}, std::pair{"not-a-meter", s.notMeter},
                                  std::pair{"ignored", s.ignored}, std::pair{"no serial", s.noSerial},
                                  std::pair{"outside the window", s.outside}})
        if (n > 0)
            out += (out.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(n);
    return out;
}

std::string groupName(const Report &report, const Figures &group)
{
    if (!group.keyNull)
        return group.key;
    // A group without a key is named after the grouping, as in (no job).
    return std::string("(no ") + groupByName(report.by) + ")";
}

std::string spanText(const Report &report)
{
    // This is the same test as hasRecords on the total; without a load or refusal the times hold
    // nothing to show.
    if (report.total.loads == 0 && report.total.refusals.empty())
        return "no loads";
    return minuteText(report.total.firstMs) + " to " + minuteText(report.total.lastMs) + " UTC";
}

}  // namespace kplx::report
