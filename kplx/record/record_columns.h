// The database's table kplx_loads: one column per field of kplx's record (schema 1), as the
// record's table (common/record_fields.h) names and types them, the record's `id` its primary
// key, `attempts` and the whole record as JSON text. A record is checked against the columns
// here, before it meets a database: one that the table could not hold is refused with a reason
// kplx can say, never by a driver halfway through a load.
//
// Types are those PostgreSQL, SQL Server and SQLite all take: VARCHAR(n) for short text with a
// bound, TEXT for text of any length, INTEGER (booleans as 0/1: SQL Server has no BOOLEAN) and
// DOUBLE PRECISION. Times are the record's own UTC text ("2026-12-13T12:34:56.789Z"), which
// sorts as time does and compares alike in all three. On SQL Server, whose VARCHAR and TEXT
// hold the code page's characters only, text columns are NVARCHAR(n) and NVARCHAR(MAX).
#pragma once

#include "kplx/common/record_fields.h"
#include "kplx/record/odbc.h"

#include <string>
#include <string_view>
#include <vector>

namespace kplx::record {

enum class ColumnType { text, longText, array, integer, boolean, real };   // array: JSON text

struct Column {
    const char *name;    // in the table
    const char *field;   // in the record; "" for `record`, the whole line
    ColumnType type;
    unsigned maxChars;   // text: at most this many UTF-16 units (VARCHAR(n)); 0 for the others
    bool nullable;
};

const std::vector<Column> &loadColumns();

constexpr const char kLoadsTable[] = "kplx_loads";

enum class Dialect { standard, sqlServer };
Dialect dialectOf(const std::string &dbmsName);

// A text column compared as kplx compares text, by its characters, in every database:
// PostgreSQL's and SQLite's collations never make two different strings equal; SQL Server's
// usually ignore case (WO-1 and wo-1 would be one job), so there the column takes a binary
// collation. (SQL Server still ignores trailing spaces, which kplx's names never have.)
std::string exactColumn(Dialect dialect, const char *column);

// CREATE TABLE, then one CREATE INDEX each for job, serial and time, and one for station, slot
// and time.
std::vector<std::string> schemaStatements(Dialect dialect);
// The indexes made since the table first was, each made only where it is not there yet: run on
// a table that exists, so that an older table gets them too.
std::vector<std::string> addedIndexStatements(Dialect dialect);

// INSERT of a row unless its id is there: INSERT ... SELECT ?, ... WHERE NOT EXISTS (...), the
// row's values then its id again as parameters. Works alike with every driver, whatever
// SQLSTATE each gives a duplicate key.
std::string insertUnlessPresentSql();

// A record of the log as the table's values, in loadColumns()' order.
struct RecordRow {
    std::string id;
    std::vector<odbc::Param> values;
};

// `line` is one record, without its newline. False, with `why`, for anything that is not a
// record of schema 1 the table can hold: not JSON, not an object, another schema, a field
// missing or of another type, text longer than its column. `row.id` is set as soon as the
// record's id is known, so that a record the table cannot hold can be named.
bool rowFromRecord(std::string_view line, RecordRow &row, std::string &why);

// The same row from the record itself, `line` being its line in the log (logLine, without the
// newline): nothing is parsed again, and the row is the one its line would give.
bool rowFromRecord(const Record &record, std::string_view line, RecordRow &row, std::string &why);

}  // namespace kplx::record
