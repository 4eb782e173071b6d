// kplx report --db: the report of the plant's database (table kplx_loads), aggregated in SQL
// (report_sql.h) and read into the same Report the log report makes, so every output and every
// figure is the same for the same records. The database is only read: a table that is absent
// is reported, never made.
#pragma once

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

}  // namespace kplx::report
