// What a run comes to, meter by meter. In a station each meter's last result counts, so a meter
// that failed, was plugged in again and loaded is loaded; a meter there is a serial number
// (where it has none, its port). A load's devices are each a meter of their own. Said as a line
// at the end of a load and of a station's shift, and as the JSON's "summary".
#pragma once

#include "kplx/common/meter_record.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kplx {

struct MeterSummary {
    size_t records = 0;        // loads and refusals: one per meter per run, per plug-in in a station
    size_t failed = 0;         // of those, the ones that did not pass
    size_t loads = 0;          // meters opened and loaded or tried (refusals are not loads)
    size_t meters = 0;         // different meters
    size_t loaded = 0;         // of those, the ones whose last result passed
    std::vector<MeterReport> notLoaded;   // the others' last reports, in the order first seen
};

// `byMeter`: a station's reports, the last of each meter counting; else one meter a report.
MeterSummary summarize(const std::vector<MeterReport> &reports, bool byMeter);

// A station's summary as it goes: the counts, and each meter's last report only, so that a
// shift's memory grows with its meters, not its plug-ins.
class MeterTally {
public:
    void add(const MeterReport &report);
    size_t records() const { return records_; }
    MeterSummary summary() const;

private:
    size_t records_ = 0, failed_ = 0, loads_ = 0;
    std::vector<MeterReport> last_;              // in the order first seen
    std::map<std::string, size_t> index_;        // a meter's place in last_
};

// Whether a report is of a load (a transfer, or a dry run's check), not a refusal.
bool isLoad(const MeterReport &report);

// "2 of 3 meters loaded; not loaded: KP000002 at 1-2.4 (nak)" for a load; for a station
// (`still`) "12 meters loaded, 1 still not loaded: KP000002 at 1-2.4 (nak)".
std::string summaryLine(const MeterSummary &summary, bool dryRun, bool still);

// {"records", "failed", "loads", "meters", "loaded", "notLoaded": [{"serial", "location",
// "result", "message"}]}
Json summaryJson(const MeterSummary &summary);

}  // namespace kplx
