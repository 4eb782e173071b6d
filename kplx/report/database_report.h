// kplx report --db: the report of the plant's database (table kplx_loads), aggregated in SQL
// (report_sql.h) and read into the same Report the log report makes, so every output and every
// figure is the same for the same records. The database is only read: a table that is absent
// is reported, never made.
#pragma once

#include "kplx/record/odbc.h"
#include "kplx/record/record_columns.h"
#include "kplx/report/accumulator.h"

#include <string>

namespace kplx::report {

struct DatabaseReport {
    bool ok = false;
    bool connected = false;   // false: the connection itself failed
    std::string problem;      // when not ok: the driver's words, passwords hidden
    std::string dbms;         // "PostgreSQL", "SQLite", ...: as the driver names it
};

// Connects to `connection` (an ODBC connection string or DSN=NAME), reads the report's figures in
// one transaction, and closes.
DatabaseReport reportFromDatabase(const std::string &connection, GroupBy by, const Window &window, Report &report);

// The same from a connection the caller holds (kplx board keeps one open), in two steps. Once
// after opening: every transaction to come reads one state of the table (`dbms` as the driver
// names it). Then per report: the figures of report.by and report.window (the rest of `report`
// is made anew), read in the transaction the caller ends (endTransaction), so that its own
// queries in it see the same rows. `countOutside`: count the records outside the window too,
// which reads the whole table.
void readConsistently(odbc::Connection &connection, const std::string &dbms);
odbc::Status readReport(odbc::Connection &connection, record::Dialect dialect, bool countOutside, Report &report);

}  // namespace kplx::report
