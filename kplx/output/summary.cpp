// Each meter's last result, counted and said.
#include "kplx/output/summary.h"

#include "kplx/common/device_text.h"
#include "kplx/output/wording.h"

#include <map>

namespace kplx {

namespace {

// A serial number keys the meter at any port. Without one the location is the key, and with no
// location the message is. The "s:" and "l:" prefixes keep a serial from matching a location.
std::string keyOf(const MeterReport &r)
{
    if (!r.serial.empty())
        return "s:" + r.serial;
    return "l:" + r.location + ":" + (r.location.empty() ? r.message : std::string());
}

// Empty text becomes JSON null rather than "".
Json shownOrNull(const std::string &text) { return text.empty() ? Json(nullptr) : Json(shownText(text)); }

}  // namespace

// A failed report still counts as a load when `tuned` is set.
bool isLoad(const MeterReport &report) { return succeeded(report.outcome) || report.tuned; }

MeterSummary summarize(const std::vector<MeterReport> &reports, bool byMeter)
{
    // In one pass every report is counted and a pointer to each key's latest report is kept.
    // `order` takes each key at first sight, so notLoaded follows first appearance while judging
    // by the last result.
    MeterSummary s;
    std::vector<std::string> order;
    std::map<std::string, const MeterReport *> last;
    for (const MeterReport &r : reports) {
        ++s.records;
        s.failed += succeeded(r.outcome) ? 0 : 1;
        s.loads += isLoad(r) ? 1 : 0;
        // Without byMeter the running record number is the key, unique to each report, so each
        // report is a meter of its own.
        const std::string key = byMeter ? keyOf(r) : std::to_string(s.records);
        if (last.find(key) == last.end())
            order.push_back(key);
        last[key] = &r;
    }
    // By meter, reports A failed, B ok, A ok give records 3, failed 1, meters 2, loaded 2, and no
    // notLoaded.
    s.meters = order.size();
    for (const std::string &key : order) {
        if (succeeded(last[key]->outcome))
            ++s.loaded;
        else
            s.notLoaded.push_back(*last[key]);
    }
    return s;
}

void MeterTally::add(const MeterReport &report)
{
    ++records_;
    failed_ += succeeded(report.outcome) ? 0 : 1;
    loads_ += isLoad(report) ? 1 : 0;
    MeterReport kept = report;
    kept.attempts.clear();   // the summary names the last result only
    // emplace adds only a new key, with the place the report is about to take at the end of last_;
    // for a known key `at` holds its existing place.
    auto [at, added] = index_.emplace(keyOf(report), last_.size());
    if (added)
        last_.push_back(std::move(kept));
    else if (report.outcome != Outcome::alreadyLoaded || !succeeded(last_[at->second].outcome))
        last_[at->second] = std::move(kept);   // a meter loaded and then refused a reload is still loaded
}

MeterSummary MeterTally::summary() const
{
    // last_ already holds one report per meter, so summarizing it a report at a time gives meters,
    // loaded and notLoaded. Records, failed and loads are then replaced by the counts over every
    // added report, which last_ no longer holds.
    MeterSummary s = summarize(last_, false);
    s.records = records_;
    s.failed = failed_;
    s.loads = loads_;
    return s;
}

std::string summaryLine(const MeterSummary &s, bool dryRun, bool still)
{
    const std::string verb = dryRun ? "would be loaded" : "loaded";
    // For a station only the loaded count is said ("12 meters loaded"), else against all meters
    // ("2 of 3 meters loaded"). The plural follows the number the sentence leads with.
    std::string line = still ? std::to_string(s.loaded) + " meter" + (s.loaded == 1 ? "" : "s") + " " + verb
                             : std::to_string(s.loaded) + " of " + std::to_string(s.meters) + " meter" +
                                   (s.meters == 1 ? "" : "s") + " " + verb;
    if (s.notLoaded.empty())
        return line;
    std::string names;
    for (const MeterReport &r : s.notLoaded) {
        const std::string name = r.name();
        // A device with neither serial nor location is named by a phrase rather than left blank.
        names += (names.empty() ? "" : ", ") + (name.empty() ? std::string("a device without a serial number") : name) +
                 " (" + outcomeName(r.outcome) + ")";
    }
    return line + (still ? ", " + std::to_string(s.notLoaded.size()) + " still not loaded: " : "; not loaded: ") + names;
}

Json summaryJson(const MeterSummary &s)
{
    Json notLoaded = Json::array();
    for (const MeterReport &r : s.notLoaded)
        notLoaded.push_back(Json{{"serial", shownOrNull(r.serial)},
                                   {"location", shownOrNull(r.location)},
                                   {"result", outcomeName(r.outcome)},
                                   {"message", fullMessage(r)}});
    return Json{{"records", s.records}, {"failed", s.failed}, {"loads", s.loads},
                  {"meters", s.meters},   {"loaded", s.loaded}, {"notLoaded", notLoaded}};
}

}  // namespace kplx
