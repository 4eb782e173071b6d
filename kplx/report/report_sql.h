// kplx report's questions to the plant's database (table kplx_loads), as SQL that PostgreSQL,
// SQL Server and SQLite (3.25 and later: window functions) answer alike. The database does the
// counting, grouping and ordering; kplx gets rows per group and hour (and per distinct seconds
// value), never a row per record. The definitions are docs/report.md's, the same as the log
// report's: what counts is kindOf's (report_record.h), a meter's first and last load are its
// rows in the order of time. Pure: text and parameters only.
#pragma once

#include "kplx/record/odbc.h"
#include "kplx/record/record_columns.h"
#include "kplx/report/accumulator.h"

#include <string>
#include <vector>

namespace kplx::report {

struct Query {
    std::string sql;
    std::vector<odbc::Param> params;
};

// What a row of the table counts as, in recordsQuery's first column (kindOf's order).
enum class RowKind { dryRun = 1, notMeter = 2, ignored = 3, noSerial = 4, counted = 5 };

// A group is one column, or two for a grouping with a subKey (GroupBy::stationJob: station,
// then job), wherever the rows below say "group".

// The records in the window, per kind, group, hour and result.
// Rows: kind (RowKind), group (NULL: no key), hour (2026-12-13T06), result, count, retries,
// first time, last time.
Query recordsQuery(GroupBy by, const Window &window, record::Dialect dialect);

// Every record of the table, in the window or not. Row: count.
Query allRecordsQuery();

// Meters by the group and hour of their first load in the window.
// Rows: group, hour, meters, first-pass (first load ok at its first attempt), final ok (last load ok).
Query metersQuery(GroupBy by, const Window &window, record::Dialect dialect);

// The ok loads' seconds in the window, counted per group and value: the histogram the median
// and p95 are read from. Rows: group, seconds, count.
Query secondsQuery(GroupBy by, const Window &window, record::Dialect dialect);

}  // namespace kplx::report
