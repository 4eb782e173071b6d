// The --json documents of a load and of a listing, keys in the documented order.
#include "kplx/output/report_json.h"

#include "kplx/common/device_text.h"

#include <nlohmann/json.hpp>


namespace kplx {

namespace {

using json = nlohmann::ordered_json;   // keys in the documented order

// An unknown value becomes JSON null rather than "", so a reader can tell "not known" from an
// empty string.
json orNull(bool known, const std::string &text) { return known ? json(text) : json(nullptr); }

}  // namespace

std::string loadJson(const LoadSummary &s)
{
    json meters = json::array();
    for (const Record &m : s.meters)
        meters.push_back(m);
    // Until the file was read, its size, block count and hash are null rather than zero. The keys
    // come out in this order because the document is ordered_json.
    json doc{{"file", shownText(s.file)},
             {"databaseBytes", s.fileRead ? json(s.databaseBytes) : json(nullptr)},
             {"blocks", s.fileRead ? json(s.blocks) : json(nullptr)},
             {"databaseSha256", s.fileRead ? json(s.databaseSha256) : json(nullptr)},
             {"dryRun", s.dryRun},
             {"exitCode", s.exitCode},
             {"meters", meters},
             {"summary", s.summary}};
    // The "error" key appears only when the load failed before trying meters.
    if (!s.error.empty())
        doc["error"] = s.error;
    // The "recordsMissing" key exists only when some record could not be logged. An empty serial
    // or location there is written as null.
    if (!s.recordsMissing.empty()) {
        json missing = json::array();
        for (const MeterIdentity &m : s.recordsMissing)
            missing.push_back(json{{"serial", orNull(!m.serial.empty(), shownText(m.serial))},
                                   {"location", orNull(!m.location.empty(), m.location)}});
        doc["recordsMissing"] = missing;
    }
    // A negative count means no --db, and then both database keys are left out. With --db they
    // always appear together.
    if (s.databaseWaiting >= 0) {
        doc["databaseWaiting"] = s.databaseWaiting;
        doc["databaseRefused"] = s.databaseRefused;
    }
    // Device text is in the shown form; a replacement character stands for anything else.
    return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string usageErrorJson(const std::string &error, int exitCode)
{
    // This is the same two-space, replacing dump as a load's document, so a refused command line
    // is still valid JSON.
    return json{{"error", error}, {"exitCode", exitCode}}.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string listJson(const std::vector<ListedDevice> &devices)
{
    json list = json::array();
    // "meter" is null until the device was checked, and "version" is null without one. The
    // candidate's problem text is not part of the listing.
    for (const ListedDevice &d : devices)
        list.push_back(json{{"index", d.index},
                            {"location", orNull(!d.location.empty(), d.location)},
                            {"serial", orNull(!d.serial.empty(), d.serial)},
                            {"description", d.description},
                            {"meter", d.checked ? json(d.meter) : json(nullptr)},
                            {"version", orNull(d.hasVersion, d.version)}});
    return list.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace kplx
