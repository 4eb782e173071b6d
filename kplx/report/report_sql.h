// kplx report's questions to the plant's database (table kplx_loads), as SQL that PostgreSQL,
// SQL Server and SQLite (3.25 and later: window functions) answer alike. The database does the
// counting, grouping and ordering; kplx gets a few rows per group and hour, never a row per
// record. The definitions are docs/report.md's, the same as the log report's: the counted
// results are kindOf's (report_record.h), a meter's first and last load are its rows in the
// order of time, and the median and p95 are nearest ranks. Pure: text and parameters only.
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

// What each row of the table counts as, in skippedQuery's first column (kindOf's order).
enum class RowKind { outside = 0, dryRun = 1, notMeter = 2, ignored = 3, noSerial = 4, counted = 5 };

// Rows: kind (RowKind), count. Every row of the table falls in one kind.
Query skippedQuery(const Window &window, record::Dialect dialect);

// The loads and refusals in the window, per group, hour and result.
// Rows: group (NULL: no key), hour (2026-12-13T06), result, count, retries, first time, last time.
Query loadsQuery(GroupBy by, const Window &window, record::Dialect dialect);

// Meters by the group and hour of their first load in the window.
// Rows: group, hour, meters, first-pass (first load ok at its first attempt), final ok (last load ok).
Query metersQuery(GroupBy by, const Window &window, record::Dialect dialect);

// The seconds of ok loads at the median's and p95's nearest ranks, per group (perGroup) or over
// the whole window. Rows: group (perGroup only), seconds, its rank, the count ranked.
Query secondsQuery(GroupBy by, bool perGroup, const Window &window, record::Dialect dialect);

}  // namespace kplx::report
