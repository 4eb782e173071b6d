// A report as CSV (RFC 4180): a row per group and one for all.
#include "kplx/report/outputs.h"

#include "kplx/report/utc_time.h"

#include <cstdio>
#include <set>

namespace kplx::report {

namespace {

// RFC 4180: a field with a comma, quote or line end is quoted, its quotes doubled.
std::string field(const std::string &text)
{
    // Text with no comma, quote, CR or LF comes back as it is; otherwise it is wrapped in quotes
    // with each quote doubled, so ab,"c becomes "ab,""c".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string fraction(double value)
{
    // A negative yield means the group has no meters, so the cell is left empty rather than
    // showing -1.
    if (value < 0)
        return "";
    char text[32];
    // Four decimals, so 0.98765 is written as 0.9877.
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// The median and p95 are negative when there are no ok loads, which gives an empty cell; otherwise
// the text matches the other outputs.
std::string seconds(double value) { return value < 0 ? "" : secondsText(value); }

uint64_t countOf(const std::map<std::string, uint64_t> &counts, const std::string &name)
{
    // A result that a group lacks counts 0, so every row fills every result column.
    const auto found = counts.find(name);
    return found == counts.end() ? 0 : found->second;
}

}  // namespace

// A row per group and one for all of them, a column per failure and refusal result that occurs.
std::string csvText(const Report &r)
{
    // The result columns come from the total's results. A std::set keeps them in name order, so
    // the header and every row list them in the same order.
    std::set<std::string> failures, refusals;
    for (const auto &[name, n] : r.total.failures)
        failures.insert(name);
    for (const auto &[name, n] : r.total.refusals)
        refusals.insert(name);

    // The second column is named after the grouping, such as job.
    std::string out = std::string("row,") + groupByName(r.by) +
                      ",meters,loads,ok,failed,first_pass,first_pass_yield,final_ok,final_yield,retries,"
                      "median_seconds,p95_seconds,first_time,last_time";
    for (const std::string &name : failures)
        out += "," + field("failed:" + name);
    for (const std::string &name : refusals)
        out += "," + field("refused:" + name);
    // Every row, the header included, ends in CR LF as RFC 4180 has it.
    out += "\r\n";

    const auto line = [&](const char *kind, const std::string &key, const Figures &f) {
        // The times only hold something once a load or refusal was counted, so without one both
        // time cells are empty.
        const bool any = f.loads > 0 || !f.refusals.empty();
        std::string row = std::string(kind) + "," + field(key);
        // These columns must stay in the header's order: meters, loads, ok, failed, first_pass.
        for (uint64_t n : {f.meters, f.loads, f.ok, f.failed(), f.firstPass})
            row += "," + std::to_string(n);
        row += "," + fraction(f.firstPassYield()) + "," + std::to_string(f.finalOk) + "," + fraction(f.finalYield()) +
               "," + std::to_string(f.retries) + "," + seconds(f.medianSeconds) + "," + seconds(f.p95Seconds) + "," +
               (any ? isoTime(f.firstMs) : "") + "," + (any ? isoTime(f.lastMs) : "");
        for (const std::string &name : failures)
            row += "," + std::to_string(countOf(f.failures, name));
        for (const std::string &name : refusals)
            row += "," + std::to_string(countOf(f.refusals, name));
        out += row + "\r\n";
    };
    for (const Figures &g : r.groups)
        line("group", g.keyNull ? "" : g.key, g);
    // The total row comes after every group and has an empty key.
    line("total", "", r.total);
    return out;
}

}  // namespace kplx::report
