// The table's columns, their SQL, and a record checked against them.
#include "kplx/record/record_columns.h"

#include "kplx/record/utf16.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace kplx::record {

namespace {

using json = nlohmann::ordered_json;

// RECORD.md's fields, in its order; then the whole record.
const std::vector<Column> kColumns = {
    {"id", "id", ColumnType::text, 32, false},
    {"schema_version", "schema", ColumnType::integer, 0, false},
    {"time", "time", ColumnType::text, 32, false},
    {"station", "station", ColumnType::text, 255, false},
    {"kplx_version", "kplxVersion", ColumnType::text, 64, false},
    {"job", "job", ColumnType::text, 255, true},
    {"slot", "slot", ColumnType::text, 255, true},
    {"file_path", "file", ColumnType::longText, 0, false},
    {"database_bytes", "databaseBytes", ColumnType::integer, 0, true},
    {"database_sha256", "databaseSha256", ColumnType::text, 64, true},
    {"serial", "serial", ColumnType::text, 255, true},
    {"location", "location", ColumnType::text, 255, true},
    {"version_asked", "versionAsked", ColumnType::boolean, 0, false},
    {"meter_version", "meterVersion", ColumnType::longText, 0, true},
    {"result", "result", ColumnType::text, 64, false},
    {"passed", "passed", ColumnType::boolean, 0, false},
    {"exit_code", "exitCode", ColumnType::integer, 0, false},
    {"message", "message", ColumnType::longText, 0, false},
    {"frames_sent", "framesSent", ColumnType::integer, 0, false},
    {"attempts", "attempts", ColumnType::array, 0, false},
    {"seconds", "seconds", ColumnType::real, 0, false},
    {"latency_ms", "latencyMs", ColumnType::integer, 0, true},
    {"latency_found_ms", "latencyFoundMs", ColumnType::integer, 0, true},
    {"latency_restored", "latencyRestored", ColumnType::boolean, 0, true},
    {"tuning_problem", "tuningProblem", ColumnType::longText, 0, true},
    {"dry_run", "dryRun", ColumnType::boolean, 0, false},
    {"record", "", ColumnType::longText, 0, false},
};

constexpr int kSchema = 1;

std::string typeName(const Column &c, Dialect d)
{
    const bool nationalText = d == Dialect::sqlServer;
    switch (c.type) {
    case ColumnType::text:
        return (nationalText ? "NVARCHAR(" : "VARCHAR(") + std::to_string(c.maxChars) + ")";
    case ColumnType::longText:
    case ColumnType::array:
        return nationalText ? "NVARCHAR(MAX)" : "TEXT";
    case ColumnType::integer:
    case ColumnType::boolean:
        return "INTEGER";
    case ColumnType::real:
        return "DOUBLE PRECISION";
    }
    return "";
}

bool isRecordId(const std::string &s)
{
    if (s.size() != 32)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

odbc::Param::Kind paramKind(ColumnType t)
{
    switch (t) {
    case ColumnType::integer:
    case ColumnType::boolean:
        return odbc::Param::Kind::integer;
    case ColumnType::real:
        return odbc::Param::Kind::real;
    case ColumnType::text:
    case ColumnType::longText:
    case ColumnType::array:
        break;
    }
    return odbc::Param::Kind::text;
}

// The value of `field` for column `c`, or false with `why`.
bool valueOf(const Column &c, const json &value, odbc::Param &out, std::string &why)
{
    const std::string field = c.field;
    if (value.is_null()) {
        if (!c.nullable) {
            why = "\"" + field + "\" is null";
            return false;
        }
        out = odbc::Param::nullOf(paramKind(c.type));
        return true;
    }
    switch (c.type) {
    case ColumnType::array:
        if (!value.is_array()) {
            why = "\"" + field + "\" is not an array";
            return false;
        }
        out = odbc::Param::ofText(value.dump(-1, ' ', false, json::error_handler_t::replace));
        return true;
    case ColumnType::text:
    case ColumnType::longText: {
        if (!value.is_string()) {
            why = "\"" + field + "\" is not a string";
            return false;
        }
        std::string text = value.get<std::string>();
        if (c.maxChars > 0 && utf16Length(text) > c.maxChars) {
            why = "\"" + field + "\" is longer than the column's " + std::to_string(c.maxChars) + " characters";
            return false;
        }
        out = odbc::Param::ofText(std::move(text));
        return true;
    }
    case ColumnType::integer: {
        if (!value.is_number_integer()) {
            why = "\"" + field + "\" is not a whole number";
            return false;
        }
        const bool fits = value.is_number_unsigned()
                              ? value.get<uint64_t>() <= uint64_t(std::numeric_limits<int32_t>::max())
                              : value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                    value.get<int64_t>() <= std::numeric_limits<int32_t>::max();
        if (!fits) {
            why = "\"" + field + "\" is beyond a 32-bit INTEGER";
            return false;
        }
        out = odbc::Param::ofInteger(static_cast<int32_t>(value.get<int64_t>()));
        return true;
    }
    case ColumnType::boolean:
        if (!value.is_boolean()) {
            why = "\"" + field + "\" is not true or false";
            return false;
        }
        out = odbc::Param::ofInteger(value.get<bool>() ? 1 : 0);
        return true;
    case ColumnType::real:
        if (!value.is_number()) {
            why = "\"" + field + "\" is not a number";
            return false;
        }
        out = odbc::Param::ofReal(value.get<double>());
        return true;
    }
    return false;
}

}  // namespace

const std::vector<Column> &loadColumns() { return kColumns; }

Dialect dialectOf(const std::string &dbmsName)
{
    return dbmsName.find("SQL Server") != std::string::npos ? Dialect::sqlServer : Dialect::standard;
}

std::string exactColumn(Dialect dialect, const char *column)
{
    return dialect == Dialect::sqlServer ? std::string(column) + " COLLATE Latin1_General_100_BIN2" : std::string(column);
}

std::vector<std::string> schemaStatements(Dialect dialect)
{
    std::string create = std::string("CREATE TABLE ") + kLoadsTable + " (\n";
    for (size_t i = 0; i < kColumns.size(); ++i) {
        const Column &c = kColumns[i];
        create += "  " + std::string(c.name) + " " + typeName(c, dialect) + (c.nullable ? "" : " NOT NULL");
        if (i == 0)
            create += " PRIMARY KEY";
        create += i + 1 < kColumns.size() ? ",\n" : "\n";
    }
    create += ")";
    std::vector<std::string> out{create};
    for (const char *column : {"job", "serial", "time"})
        out.push_back(std::string("CREATE INDEX ") + kLoadsTable + "_" + column + " ON " + kLoadsTable + " (" + column + ")");
    return out;
}

std::string insertUnlessPresentSql()
{
    std::string names;
    std::string marks;
    for (const Column &c : kColumns) {
        names += (names.empty() ? "" : ", ") + std::string(c.name);
        marks += marks.empty() ? "?" : ", ?";
    }
    return std::string("INSERT INTO ") + kLoadsTable + " (" + names + ") SELECT " + marks + " WHERE NOT EXISTS (SELECT 1 FROM " +
           kLoadsTable + " WHERE id = ?)";
}

bool rowFromRecord(std::string_view line, RecordRow &row, std::string &why)
{
    row.id.clear();
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    json record = json::parse(line.begin(), line.end(), nullptr, false);
    if (record.is_discarded()) {
        why = "not JSON";
        return false;
    }
    if (!record.is_object()) {
        why = "not a JSON object";
        return false;
    }
    auto schema = record.find("schema");
    if (schema == record.end() || !schema->is_number_integer() || schema->get<int64_t>() != kSchema) {
        why = schema == record.end() ? "no \"schema\" (a record of an older kplx?)" : "not a record of schema 1";
        return false;
    }
    auto id = record.find("id");
    if (id == record.end() || !id->is_string() || !isRecordId(id->get<std::string>())) {
        why = "no \"id\" of 32 lowercase hex digits";
        return false;
    }
    row.id = id->get<std::string>();
    row.values.clear();
    row.values.reserve(kColumns.size());
    for (const Column &c : kColumns) {
        if (*c.field == '\0') {
            row.values.push_back(odbc::Param::ofText(std::string(line)));
            continue;
        }
        auto value = record.find(c.field);
        if (value == record.end()) {
            why = std::string("no \"") + c.field + "\"";
            return false;
        }
        odbc::Param p;
        if (!valueOf(c, *value, p, why))
            return false;
        row.values.push_back(std::move(p));
    }
    return true;
}

}  // namespace kplx::record
