// A report as one self-contained HTML page with an inline SVG chart.
#include "kplx/report/outputs.h"

#include "kplx/common/device_text.h"
#include "kplx/report/utc_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// One page that needs nothing else: its style inline, the chart as inline SVG, no script, no
// link to anything. Written as well-formed XML too (every element closed), so any parser reads it.

namespace kplx::report {

namespace {

// The bar colour fills the bars and the legend's swatch; the line colour draws the yield line, its
// dots and its legend stroke.
const char kBarColour[] = "#4e79a7";
const char kLineColour[] = "#e15759";

// In kplx's shown form first: a control character is not allowed in XML, and a log's text may
// hold any byte.
std::string escaped(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    // Both kinds of quote are escaped as well as the markup characters, so the same text can go in
    // an attribute value or in element content.
    for (char c : shownText(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string number(double value, int decimals = 1)
{
    char text[32];
    // A fixed number of decimals, one unless asked otherwise; 0 gives whole pixels or counts.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The smallest of 1, 2, 5 times a power of ten that is at least `value`.
double niceCeiling(double value)
{
    // Values up to 1 give 1, so a series whose loads are all zero still has a top above zero for
    // yLoads to divide by. Example: 37 gives power 10 and then 50; 100 gives 100; 101 gives 200.
    if (value <= 1)
        return 1;
    const double power = std::pow(10, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value)
            return step * power;
    return 10 * power;
}

std::string binLabel(const Report &r, int64_t start)
{
    return r.hourly ? minuteText(start).substr(5, 8) + "h" : dayText(start).substr(5);
}

// Loads per bin as bars (left axis), first-pass yield of the meters first loaded in each bin as
// a line (right axis). Bins sit at their place in time, so a quiet hour shows as a gap.
std::string chart(const Report &r)
{
    constexpr double width = 1000, height = 320, left = 64, right = 64, top = 36, bottom = 48;
    const double plotWidth = width - left - right, plotHeight = height - top - bottom;
    const int64_t bin = r.hourly ? kHourMs : kDayMs;
    // The series must not be empty, since front and back are read, and it is in time order, so
    // first and last bound it.
    const int64_t first = r.series.front().startMs, last = r.series.back().startMs;
    // Slots count every bin from first to last, empty ones included, so hourly bins at 0 h and 3 h
    // give 4 slots.
    const double slots = double((last - first) / bin + 1);
    const double slotWidth = plotWidth / slots;
    uint64_t most = 0;
    // Starting at 1, only bins that have new meters lower this; bins without any take no part in
    // the yield axis.
    double lowestYield = 1;
    for (const SeriesPoint &p : r.series) {
        most = std::max(most, p.loads);
        if (p.meters > 0)
            lowestYield = std::min(lowestYield, double(p.firstPass) / double(p.meters));
    }
    const double loadsTop = niceCeiling(double(most));
    // The yield's axis starts at a tenth below its lowest point (0 below 50 %), so that the
    // differences a plant cares about are visible; its labels say where it starts.
    const double yieldFloor = lowestYield < 0.5 ? 0 : std::floor(lowestYield * 10 - 1e-9) / 10;
    // Examples: a lowest yield of 0.83 gives a floor of 0.8 and a span of 0.2; an exact 0.9 gives
    // 0.8, because the 1e-9 keeps that point off the floor; 1 gives a floor of 0.9.
    const double yieldSpan = std::max(1 - yieldFloor, 0.1);
    // A bin's slot comes from its whole number of bins since the first, times the slot width,
    // counted from the plot's left edge.
    const auto x = [&](int64_t start) { return left + double((start - first) / bin) * slotWidth; };
    // Zero loads sit on the plot's bottom and loadsTop on its top; yYield does the same from
    // yieldFloor up to 100 %.
    const auto yLoads = [&](double loads) { return top + plotHeight * (1 - loads / loadsTop); };
    const auto yYield = [&](double yield) { return top + plotHeight * (1 - (yield - yieldFloor) / yieldSpan); };

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width, 0) + "\" height=\"" +
                      number(height, 0) + "\" viewBox=\"0 0 " + number(width, 0) + " " + number(height, 0) +
                      "\" role=\"img\" aria-label=\"loads and first-pass yield per " + (r.hourly ? "hour" : "day") +
                      "\">\n";
    // grid and axes: five steps on each side
    for (int i = 0; i <= 5; ++i) {
        // Line i = 0 is the top, labelled loadsTop and 100 %. When loadsTop is below 5 the loads
        // labels get one decimal, so a top of 1 steps by 0.2.
        const double y = top + plotHeight * i / 5;
        svg += "<line x1=\"" + number(left) + "\" y1=\"" + number(y) + "\" x2=\"" + number(width - right) + "\" y2=\"" +
               number(y) + "\" stroke=\"#dddddd\"/>\n";
        svg += "<text x=\"" + number(left - 6) + "\" y=\"" + number(y + 4) + "\" text-anchor=\"end\">" +
               number(loadsTop * (5 - i) / 5, loadsTop < 5 ? 1 : 0) + "</text>\n";
        svg += "<text x=\"" + number(width - right + 6) + "\" y=\"" + number(y + 4) + "\">" +
               number((yieldFloor + yieldSpan * (5 - i) / 5) * 100, yieldSpan < 0.05 ? 1 : 0) + "%</text>\n";
    }
    // the legend: a swatch, then what it stands for
    svg += "<rect x=\"" + number(left) + "\" y=\"7\" width=\"12\" height=\"12\" fill=\"" + kBarColour + "\"/>\n";
    svg += "<text x=\"" + number(left + 18) + "\" y=\"17\">loads per " + std::string(r.hourly ? "hour" : "day") +
           " (left)</text>\n";
    svg += "<line x1=\"" + number(width - right - 190) + "\" y1=\"13\" x2=\"" + number(width - right - 166) +
           "\" y2=\"13\" stroke=\"" + kLineColour + "\" stroke-width=\"2.5\"/>\n";
    svg += "<text x=\"" + number(width - right - 160) + "\" y=\"17\">first-pass yield (right)</text>\n";

    // Bars take 70 % of their slot, never less than one pixel, and are centred in it.
    const double barWidth = std::max(1.0, slotWidth * 0.7);
    std::string line;
    for (const SeriesPoint &p : r.series) {
        const double bx = x(p.startMs) + (slotWidth - barWidth) / 2;
        const double y = yLoads(double(p.loads));
        const std::string yield = p.meters == 0 ? "-" : percentText(double(p.firstPass) / double(p.meters));
        // The bar runs down from its top to the plot's bottom edge, and its title gives the bin's
        // figures as a tooltip.
        svg += "<rect x=\"" + number(bx) + "\" y=\"" + number(y) + "\" width=\"" + number(barWidth) + "\" height=\"" +
               number(top + plotHeight - y) + "\" fill=\"" + kBarColour + "\"><title>" +
               escaped(binLabel(r, p.startMs) + ": " + std::to_string(p.loads) + " loads; first-pass yield " + yield +
                       " (" + std::to_string(p.firstPass) + " of " + std::to_string(p.meters) + " new meters)") +
               "</title></rect>\n";
        // Only bins with new meters add a point, so the line joins across bins without any.
        if (p.meters > 0)
            line += (line.empty() ? "" : " ") + number(x(p.startMs) + slotWidth / 2) + "," +
                    number(yYield(double(p.firstPass) / double(p.meters)));
    }
    if (!line.empty())
        svg += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"" + kLineColour +
               "\" stroke-width=\"2.5\" stroke-linejoin=\"round\"/>\n";
    // The dots are drawn after the polyline so they are painted over it.
    for (const SeriesPoint &p : r.series)
        if (p.meters > 0)
            svg += "<circle cx=\"" + number(x(p.startMs) + slotWidth / 2) + "\" cy=\"" +
                   number(yYield(double(p.firstPass) / double(p.meters))) + "\" r=\"3.5\" fill=\"" + kLineColour + "\"/>\n";

    // at most twelve labels along the time axis
    const int64_t every = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(slots / 12)));
    // Labels fall every ceil(slots / 12) bins, so 30 slots give one every 3 bins and 10 labels.
    for (int64_t at = first; at <= last; at += every * bin)
        svg += "<text x=\"" + number(x(at) + slotWidth / 2) + "\" y=\"" + number(height - bottom + 18) +
               "\" text-anchor=\"middle\">" + escaped(binLabel(r, at)) + "</text>\n";
    // The axis title adds the first four characters of the first bin's day text; only the word
    // hour or day differs.
    svg += "<text x=\"" + number(left + plotWidth / 2) + "\" y=\"" + number(height - 8) + "\" text-anchor=\"middle\">" +
           (r.hourly ? "hour (UTC), " + dayText(first).substr(0, 4) : "day (UTC), " + dayText(first).substr(0, 4)) +
           "</text>\n";
    return svg + "</svg>\n";
}

std::string cell(const std::string &text, const char *kind = "n")
{
    // An empty kind gives a plain cell; "n" right-aligns numbers, and "w" lets the failures wrap.
    return std::string(*kind != 0 ? "<td class=\"" + std::string(kind) + "\">" : "<td>") + escaped(text) + "</td>";
}

std::string tableRow(const Figures &f, const std::string &name, bool total)
{
    // This is the same test as hasRecords; without a load or refusal the time cells show "-".
    const bool any = f.loads > 0 || !f.refusals.empty();
    // Failures come first, then refusals after a "; " and the word refused.
    std::string problems = countsText(f.failures);
    if (!f.refusals.empty())
        problems += (problems.empty() ? "" : "; ") + std::string("refused: ") + countsText(f.refusals);
    // These cells must stay in the order of the header that htmlPage writes.
    return std::string(total ? "<tr class=\"total\">" : "<tr>") + cell(name, "") + cell(std::to_string(f.meters)) +
           cell(std::to_string(f.loads)) + cell(percentText(f.firstPassYield())) + cell(percentText(f.finalYield())) +
           cell(std::to_string(f.retries)) + cell(std::to_string(f.failed())) + cell(secondsText(f.medianSeconds)) +
           cell(secondsText(f.p95Seconds)) + cell(any ? minuteText(f.firstMs) : "-", "") +
           cell(any ? minuteText(f.lastMs) : "-", "") + cell(problems, "w") + "</tr>\n";
}

// The classes n, w, total and note are those used by cell, tableRow and htmlPage.
const char kStyle[] =
    "body{font-family:sans-serif;margin:24px;color:#222;}"
    "h1{font-size:20px;margin:0 0 4px 0;}"
    "p{margin:4px 0 12px 0;}"
    "svg{display:block;margin:8px 0 16px 0;font-size:12px;}"
    "svg text{fill:#444;}"
    "table{border-collapse:collapse;font-size:13px;}"
    "th,td{border-bottom:1px solid #ddd;padding:4px 8px;text-align:left;vertical-align:top;white-space:nowrap;}"
    "td.w{white-space:normal;}"
    "th{background:#f2f2f2;}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums;}"
    "tr.total td{font-weight:bold;border-top:2px solid #999;}"
    ".note{color:#555;font-size:12px;max-width:1000px;}";

}  // namespace

std::string htmlPage(const Report &r, const std::vector<SourceSummary> &sources)
{
    const std::string by = groupByName(r.by);
    std::string from;
    for (const SourceSummary &s : sources)
        from += (from.empty() ? "" : ", ") + s.name;
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>" +
                       escaped("kplx report by " + by + ": " + spanText(r)) + "</title>\n<style>" + kStyle +
                       "</style>\n</head>\n<body>\n";
    page += "<h1>" + escaped("Loads by " + by + ", " + spanText(r)) + "</h1>\n";
    page += "<p>" +
            escaped(std::to_string(r.total.loads) + " loads of " + std::to_string(r.total.meters) +
                    " meters; first-pass yield " + percentText(r.total.firstPassYield()) + ", final yield " +
                    percentText(r.total.finalYield()) + (from.empty() ? "" : "; from " + from)) +
            "</p>\n";
    // The chart is left out when no bin has a load, since chart reads the series' first and last
    // bins.
    if (!r.series.empty())
        page += chart(r);
    page += "<table>\n<thead><tr><th>" + escaped(by) +
            "</th><th>meters</th><th>loads</th><th>first-pass yield</th><th>final yield</th><th>retries</th>"
            "<th>failed</th><th>median s</th><th>p95 s</th><th>first (UTC)</th><th>last (UTC)</th><th>failures</th>"
            "</tr></thead>\n<tbody>\n";
    for (const Figures &g : r.groups)
        page += tableRow(g, groupName(r, g), false);
    // The total goes in the table's footer, named all.
    page += "</tbody>\n<tfoot>\n" + tableRow(r.total, "all", true) + "</tfoot>\n</table>\n";
    page += "<p class=\"note\">A meter is a serial number within a job; it counts in the group of its first load. "
            "First-pass yield: its first load ok at the first attempt; final yield: its last load ok. "
            "Median and p95: seconds of the group's ok loads. Dry runs, devices that are not meters, ignored ports "
            "and records without a serial number are not counted";
    // The skipped counts close the note's sentence, as in "not counted (here: dry run 3).", or the
    // sentence just ends with a full stop when nothing was skipped.
    const std::string left = notCountedText(r.skipped);
    page += escaped(left.empty() ? "." : " (here: " + left + ").") + "</p>\n</body>\n</html>\n";
    return page;
}

}  // namespace kplx::report
