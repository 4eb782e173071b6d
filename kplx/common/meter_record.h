// kplx's record of a meter, schema 1: one per meter per run (per plug-in in the station), made
// once from its MeterReport and the run's context, and written as it is everywhere: a line of
// --log, an element of the --json report's `meters`, the `result` event of --json-lines, and a
// row of the plant database. Every field of the record's table (record_fields.h) is present in
// every record, in the table's order, null when unknown.
#pragma once

#include "kplx/common/meter_report.h"
#include "kplx/common/record_fields.h"

#include <cstdint>
#include <string>

namespace kplx {

// What every record of a run shares.
struct RecordContext {
    std::string station;          // --station, else the host name (raw; shown in the record)
    std::string kplxVersion;
    std::string job;              // the job's name; "" (null) without a job
    std::string file;             // FILE as given (raw; shown in the record)
    bool databaseKnown = false;   // FILE was read: its size and digest are known
    uint32_t databaseBytes = 0;
    std::string databaseSha256;
    bool dryRun = false;
};

// The record, its id and time given (the tests fix them).
Record meterRecord(const RecordContext &context, const MeterReport &report, const std::string &id,
                   const std::string &utcTime);

// The record with a new random id, made now.
Record newMeterRecord(const RecordContext &context, const MeterReport &report);

// Seconds as records give them: rounded to the millisecond.
double milliRounded(double seconds);

}  // namespace kplx
