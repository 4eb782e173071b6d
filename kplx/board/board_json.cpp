// The view as one JSON document, the figures through the report's own figuresJson.
#include "kplx/board/board_json.h"

#include "kplx/report/figures_json.h"
#include "kplx/report/figures_sum.h"
#include "kplx/report/utc_time.h"

#include <map>

namespace kplx::board {

namespace {

using json = Json;

// Null where the time is unknown, so the page can tell a missing time from the epoch.
json timeOrNull(bool known, int64_t ms) { return known ? json(report::isoTime(ms)) : json(nullptr); }
json textOrNull(bool null, const std::string &text) { return null ? json(nullptr) : json(text); }

json slotJson(const SlotView &slot)
{
    json last = json::array();
    for (const LastLoad &l : slot.last)
        last.push_back(json{{"serial", textOrNull(l.serialNull, l.serial)},
                            {"result", l.result},
                            {"time", l.time},
                            {"message", l.message}});
    return json{{"slot", textOrNull(slot.slotNull, slot.slot)}, {"last", last}};
}

// Silent means the station never reported, or its last report is older than silentMinutes before
// the read time, not the serving time. E.g. 10 minutes is 600000 ms.
bool silent(const StationView &s, const PlantView &view, const BoardStatus &status)
{
    return s.lastTime.empty() || view.readAtMs - s.lastMs > int64_t(status.silentMinutes) * 60 * 1000;
}

// Each station with its day's figures (none: zeros), its slots, and whether it is silent.
void addStations(const PlantView &view, const BoardStatus &status, json &out)
{
    // Keyed by the names the lookup below uses; these rollUp keys must match station names for a
    // station to find its figures.
    std::map<std::string, report::Figures> today;
    for (report::Figures &f : report::rollUp(view.day.groups, false))
        today[f.key] = std::move(f);
    json stations = json::array(), quiet = json::array();
    for (const StationView &s : view.stations) {
        json slots = json::array();
        for (const SlotView &slot : s.slots)
            slots.push_back(slotJson(slot));
        const bool isSilent = silent(s, view, status);
        if (isSilent)
            quiet.push_back(s.name);
        // A station with no figures today gets default Figures, so every station carries a `today`
        // object.
        const auto figures = today.find(s.name);
        stations.push_back(json{{"station", s.name},
                                {"lastTime", s.lastTime.empty() ? json(nullptr) : json(s.lastTime)},
                                {"silent", isSilent},
                                {"today", report::figuresJson(figures == today.end() ? report::Figures() : figures->second)},
                                {"slots", slots}});
    }
    out["stations"] = stations;
    out["silent"] = quiet;
}

// The day's window as ISO times, its total, the hourly series and one entry per job, each
// replacing the empty placeholder boardJson set.
void addDay(const PlantView &view, json &out)
{
    out["day"] = json{{"since", report::isoTime(view.day.window.sinceMs)}, {"until", report::isoTime(view.day.window.untilMs)}};
    out["total"] = report::figuresJson(view.day.total);
    json hours = json::array();
    for (const report::SeriesPoint &p : view.day.series)
        hours.push_back(report::seriesPointJson(p));
    out["hours"] = hours;
    json jobs = json::array();
    // A null job key becomes JSON null, and figuresJson's members are merged beside it into one
    // object.
    for (const report::Figures &f : report::rollUp(view.day.groups, true)) {
        json one{{"job", textOrNull(f.keyNull, f.key)}};
        one.update(report::figuresJson(f));
        jobs.push_back(std::move(one));
    }
    out["jobs"] = jobs;
}

}  // namespace

// Every key is present from the start, as null or an empty array. So with no view, nothing read
// yet, the page gets the same shape carrying only the status.
std::string boardJson(const PlantView *view, const BoardStatus &status, int64_t nowMs)
{
    json out{{"database", status.database},
             {"refreshSeconds", status.refreshSeconds},
             {"silentMinutes", status.silentMinutes},
             {"servedAt", report::isoTime(nowMs)},
             {"readAt", timeOrNull(view != nullptr, view ? view->readAtMs : 0)},
             {"readSeconds", view ? json(view->readSeconds) : json(nullptr)},
             {"problem", status.problem.empty() ? json(nullptr) : json(status.problem)},
             {"problemSince", timeOrNull(!status.problem.empty(), status.problemSinceMs)},
             {"day", nullptr},
             {"total", nullptr},
             {"hours", json::array()},
             {"jobs", json::array()},
             {"stations", json::array()},
             {"silent", json::array()}};
    if (view != nullptr) {
        addDay(*view, out);
        addStations(*view, status, out);
    }
    // No indentation. Invalid UTF-8 in any string is replaced with U+FFFD rather than throwing.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kplx::board
