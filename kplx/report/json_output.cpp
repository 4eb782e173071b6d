// A report as one JSON document.
#include "kplx/report/figures_json.h"
#include "kplx/report/outputs.h"

#include "kplx/report/utc_time.h"

#include <nlohmann/json.hpp>

namespace kplx::report {

namespace {

using json = nlohmann::ordered_json;

// A negative figure is how Figures says "none", such as a yield with no meters or a time with no
// ok load, so it is written as null; zero stays 0.
json orNull(double value) { return value < 0 ? json(nullptr) : json(value); }

// std::map walks its keys in sorted order, so the object's names come out sorted, and an empty map
// gives {} rather than null.
json counts(const std::map<std::string, uint64_t> &map)
{
    json out = json::object();
    for (const auto &[name, n] : map)
        out[name] = n;
    return out;
}

}  // namespace

Json figuresJson(const Figures &f)
{
    // The first and last times only hold a value once a load or a refusal was counted; with
    // neither, both are null rather than a time built from 0.
    const bool any = f.loads > 0 || !f.refusals.empty();
    return json{{"meters", f.meters},
                {"loads", f.loads},
                {"ok", f.ok},
                {"failed", f.failed()},
                {"firstPass", f.firstPass},
                {"firstPassYield", orNull(f.firstPassYield())},
                {"finalOk", f.finalOk},
                {"finalYield", orNull(f.finalYield())},
                {"retries", f.retries},
                {"failures", counts(f.failures)},
                {"refusals", counts(f.refusals)},
                {"medianSeconds", orNull(f.medianSeconds)},
                {"p95Seconds", orNull(f.p95Seconds)},
                {"firstTime", any ? json(isoTime(f.firstMs)) : json(nullptr)},
                {"lastTime", any ? json(isoTime(f.lastMs)) : json(nullptr)}};
}

Json seriesPointJson(const SeriesPoint &p)
{
    // The yield is worked out here from the point's own counts: 45 first-pass of 50 meters gives
    // 0.9, and 0 meters gives null rather than a division by zero.
    return json{{"start", isoTime(p.startMs)},
                {"loads", p.loads},
                {"meters", p.meters},
                {"firstPass", p.firstPass},
                {"firstPassYield", p.meters == 0 ? json(nullptr) : json(double(p.firstPass) / double(p.meters))}};
}

std::string jsonText(const Report &r, const std::vector<SourceSummary> &sources)
{
    json logs = json::array();
    json database;
    // If any source is the database, the "database" key replaces "logs" and the log entries are
    // dropped; with two database sources, the last one's name is written.
    for (const SourceSummary &s : sources) {
        if (s.database)
            database = s.name;
        else
            logs.push_back(json{{"path", s.name}, {"lines", s.lines}, {"unreadableLines", s.unreadable}});
    }
    json groups = json::array();
    for (const Figures &g : r.groups) {
        // ordered_json keeps insertion order, so "key" leads each group and the figures merged in
        // by update follow it.
        json one{{"key", g.keyNull ? json(nullptr) : json(g.key)}};
        one.update(figuresJson(g));
        groups.push_back(std::move(one));
    }
    json points = json::array();
    for (const SeriesPoint &p : r.series)
        points.push_back(seriesPointJson(p));
    const Skipped &s = r.skipped;
    json out{{"by", groupByName(r.by)},
             {"since", r.window.hasSince ? json(isoTime(r.window.sinceMs)) : json(nullptr)},
             {"until", r.window.hasUntil ? json(isoTime(r.window.untilMs)) : json(nullptr)},
             {database.is_null() ? "logs" : "database", database.is_null() ? logs : database},
             {"records", r.records},
             {"notCounted",
              {{"dryRun", s.dryRun}, {"notAMeter", s.notMeter}, {"ignored", s.ignored}, {"noSerial", s.noSerial},
               {"outsideWindow", s.outside}}},
             {"groups", groups},
             {"total", figuresJson(r.total)},
             {"series", {{"bin", r.hourly ? "hour" : "day"}, {"points", points}}}};
    // Indented by two spaces, non-ASCII left as is, and invalid UTF-8 replaced instead of
    // throwing, so a bad serial cannot stop the report.
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace kplx::report
