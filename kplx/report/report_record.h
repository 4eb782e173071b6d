// What kplx report reads of a load record (schema 1, or a log line from before the schema):
// one per meter per run, from a log line or a database row alike. The sources fill it, the
// accumulator consumes it; neither knows the other.
#pragma once

#include <cstdint>
#include <string>

namespace kplx::report {

struct ReportRecord {
    std::string id;              // "" when the line has none (a log from before the schema)
    int64_t timeMs = 0;          // UTC, milliseconds since 1970
    std::string station, job, slot, serial, result;
    bool hasStation = false, hasJob = false, hasSlot = false, hasSerial = false;
    unsigned attempts = 0;       // transfer attempts (the record's attempts array)
    double seconds = -1;         // the meter's whole time; negative when unknown
    bool dryRun = false;

    void clear();
};

// What a record counts as. A load is a meter kplx went about loading; see docs/report.md.
enum class Kind {
    load,       // counted: meters, loads, yields, failures, times
    refusal,    // already-loaded or quota-reached: counted apart, a meter's state unchanged
    dryRun,     // dryRun true, or would-load
    noSerial,   // no serial number: nothing says which meter, if any, it was
    notMeter,   // not-a-meter
    ignored,    // a port outside the job's slots
};

Kind kindOf(const ReportRecord &record);

// The result names a report treats specially (kindOf, and the database's SQL alike).
constexpr const char kResultOk[] = "ok";
constexpr const char kResultWouldLoad[] = "would-load";
constexpr const char kResultNotAMeter[] = "not-a-meter";
constexpr const char kResultIgnored[] = "ignored";
constexpr const char kResultAlreadyLoaded[] = "already-loaded";
constexpr const char kResultQuotaReached[] = "quota-reached";

bool isRefusal(const std::string &result);

}  // namespace kplx::report
