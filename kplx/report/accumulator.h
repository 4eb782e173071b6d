// kplx report's figures, made from a stream of records in time order (each log in its own
// order, several merged by time) without holding them: per group counters and a histogram of
// seconds, per meter a few bytes (meter_table.h). Definitions in docs/report.md. The database's
// report counts the same in SQL (database_report.h) into the same Report.
#pragma once

#include "kplx/report/meter_table.h"
#include "kplx/report/report_record.h"
#include "kplx/report/seconds_histogram.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace kplx::report {

// stationJob: a station's loads per job, the board's grouping (key station, subKey job), which
// rolls up (figures_sum.h) to the figures by station and by job alike.
enum class GroupBy { job, station, slot, day, hour, stationJob };
const char *groupByName(GroupBy by);
inline bool hasSubKey(GroupBy by) { return by == GroupBy::stationJob; }

struct Window {
    bool hasSince = false, hasUntil = false;
    int64_t sinceMs = 0, untilMs = 0;   // since included, until not
    bool holds(int64_t ms) const { return (!hasSince || ms >= sinceMs) && (!hasUntil || ms < untilMs); }
};

struct Figures {
    std::string key;            // the group's job, station, slot, day or hour
    bool keyNull = false;       // records without a job (or slot, station)
    std::string subKey;         // GroupBy::stationJob: the job
    bool subKeyNull = false;
    uint64_t meters = 0;        // distinct meters whose first load is in this group
    uint64_t loads = 0;
    uint64_t ok = 0;            // loads whose result is ok
    uint64_t firstPass = 0;     // of `meters`: their first load ok at its first attempt
    uint64_t finalOk = 0;       // of `meters`: their last load (anywhere) ok
    uint64_t retries = 0;       // attempts after the first, over the loads
    std::map<std::string, uint64_t> failures;   // loads by result, ok aside
    std::map<std::string, uint64_t> refusals;   // already-loaded, quota-reached
    double medianSeconds = -1;  // of ok loads; negative when there is none
    double p95Seconds = -1;
    int64_t firstMs = 0, lastMs = 0;            // of its loads and refusals
    SecondsHistogram seconds;   // of ok loads: the median and p95 were read from it

    uint64_t failed() const { return loads - ok; }
    double firstPassYield() const { return meters == 0 ? -1 : double(firstPass) / double(meters); }
    double finalYield() const { return meters == 0 ? -1 : double(finalOk) / double(meters); }
};

// Loads and first-pass yield per hour or day, for the chart.
struct SeriesPoint {
    int64_t startMs = 0;
    uint64_t loads = 0, meters = 0, firstPass = 0;   // meters: those whose first load falls here
};

struct Skipped {
    uint64_t outside = 0, dryRun = 0, noSerial = 0, notMeter = 0, ignored = 0;
};

struct Report {
    GroupBy by = GroupBy::job;
    Window window;
    std::vector<Figures> groups;   // ordered by key, records without a key first
    Figures total;
    bool hourly = true;            // the series' bins: hours, else days
    std::vector<SeriesPoint> series;   // bins with a load, in time order
    Skipped skipped;
    uint64_t records = 0;          // every record given, skipped or not
    size_t memoryBytes = 0;        // what the meters and histograms took
};

// What every source's report ends with, whoever counted: the groups in order (records without a
// key first, then by key), and the chart's series from loads per hour (hours for up to three
// days' span, else days, or as --by day or hour says), which sets report.hourly.
void sortGroups(std::vector<Figures> &groups);
void setSeries(Report &report, const std::map<int64_t, SeriesPoint> &hours);

class Accumulator {
public:
    Accumulator(GroupBy by, Window window);
    void add(const ReportRecord &record);
    Report finish();

private:
    struct Group {
        Figures figures;
        SecondsHistogram seconds;
        bool seen = false;
    };
    uint32_t groupOf(const ReportRecord &record);
    void count(Group &group, const ReportRecord &record, Kind kind);
    static void close(Group &group);

    GroupBy by_;
    Window window_;
    std::vector<Group> groups_;
    std::unordered_map<std::string, uint32_t> index_;
    std::string lastKey_;            // most records fall in the group of the one before
    uint32_t lastGroup_ = UINT32_MAX;
    Group total_;
    MeterTable meters_;
    std::map<int64_t, SeriesPoint> hours_;
    Skipped skipped_;
    uint64_t records_ = 0;
};

}  // namespace kplx::report
