// The table's columns, their SQL, and a record checked against them.
#include "kplx/record/record_columns.h"

#include "kplx/record/utf16.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace kplx::record {

namespace {

using json = Json;

// Text with a positive maxChars becomes a bounded column (VARCHAR(n) or NVARCHAR(n)), and text
// with maxChars 0 becomes unbounded text. The final return covers a value outside the enumerators
// and falls back to unbounded text.
ColumnType columnType(const FieldInfo &f)
{
    switch (f.type) {
    case FieldType::text: return f.maxChars > 0 ? ColumnType::text : ColumnType::longText;
    case FieldType::integer: return ColumnType::integer;
    case FieldType::real: return ColumnType::real;
    case FieldType::boolean: return ColumnType::boolean;
    case FieldType::array: return ColumnType::array;
    }
    return ColumnType::longText;
}

// The id first, the table's key; then the record's fields in its order; then the whole record.
std::vector<Column> columnsOfTheTable()
{
    // The column takes the field's column name for the table and the field's key for looking the
    // value up in the record, so the two names may differ.
    const auto columnOf = [](const FieldInfo &f) { return Column{f.column, f.key, columnType(f), f.maxChars, f.nullable}; };
    // The id goes first because schemaStatements makes column 0 the PRIMARY KEY. The loop then
    // skips it so it appears only once.
    std::vector<Column> columns{columnOf(fieldInfo(RecordField::id))};
    for (const FieldInfo &f : kRecordFields)
        if (f.field != RecordField::id)
            columns.push_back(columnOf(f));
    // The whole-line column has an empty field name, which rowFromRecord tests to store the line
    // itself instead of looking up a key. It is not nullable.
    columns.push_back(Column{"record", "", ColumnType::longText, 0, false});
    return columns;
}

std::string typeName(const Column &c, Dialect d)
{
    // Only SQL Server gets national types, because its VARCHAR and TEXT hold only the code page's
    // characters. Every other dialect gets the standard names.
    const bool nationalText = d == Dialect::sqlServer;
    switch (c.type) {
    case ColumnType::text:
        // For example, maxChars 40 gives VARCHAR(40), or NVARCHAR(40) on SQL Server.
        return (nationalText ? "NVARCHAR(" : "VARCHAR(") + std::to_string(c.maxChars) + ")";
    case ColumnType::longText:
    case ColumnType::array:
        return nationalText ? "NVARCHAR(MAX)" : "TEXT";
    case ColumnType::integer:
    // Booleans share INTEGER; valueOf binds them as 0 or 1.
    case ColumnType::boolean:
        return "INTEGER";
    case ColumnType::real:
        return "DOUBLE PRECISION";
    }
    return "";
}

// Only exactly 32 characters, each 0-9 or a-f, pass. Upper-case hex or any other length is
// refused, so an id has one spelling only.
bool isRecordId(const std::string &s)
{
    if (s.size() != 32)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Gives the kind a typed null is bound with. Every text-like column, arrays included, binds as
// text.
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
    // A copy of the field name, used only to build the refusal messages.
    const std::string field = c.field;
    // Null is checked before the type. A nullable column therefore takes null whatever its type,
    // and a non-nullable one refuses it, naming the field.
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
        // An array is stored as compact JSON text (indent -1). Invalid UTF-8 inside it is replaced
        // rather than thrown on.
        out = odbc::Param::ofText(value.dump(-1, ' ', false, json::error_handler_t::replace));
        return true;
    case ColumnType::text:
    case ColumnType::longText: {
        if (!value.is_string()) {
            why = "\"" + field + "\" is not a string";
            return false;
        }
        std::string text = value.get<std::string>();
        // The bound counts UTF-16 units, as the column does. A character above U+FFFF counts 2, so
        // 20 such characters fill a 40-unit column.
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
        // Unsigned and signed JSON integers are checked separately. An unsigned one must not
        // exceed 2147483647, and a signed one must lie in -2147483648..2147483647. For example,
        // 3000000000 fails and -5 passes.
        const bool fits = value.is_number_unsigned()
                              ? value.get<uint64_t>() <= uint64_t(std::numeric_limits<int32_t>::max())
                              : value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                    value.get<int64_t>() <= std::numeric_limits<int32_t>::max();
        if (!fits) {
            why = "\"" + field + "\" is beyond a 32-bit INTEGER";
            return false;
        }
        // Reading as int64_t is exact here, since fits has already held the value to the 32-bit
        // range.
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
        // Any JSON number passes, integers included, and is bound as a double.
        if (!value.is_number()) {
            why = "\"" + field + "\" is not a number";
            return false;
        }
        out = odbc::Param::ofReal(value.get<double>());
        return true;
    }
    // Reached only for a type outside the enumerators; `why` is left as it was.
    return false;
}

// Whether `value` differs from what its record's line says. A record handed over as an object
// may hold what JSON text cannot: bytes that are not UTF-8 (its line has U+FFFD for them) or a
// number that is not finite (null there). A record read from its line never does.
bool unlikeItsLine(const json &value)
{
    // A string differs from its line only when it is not valid UTF-8. A float differs only when it
    // is NaN or infinite. Every other value is written to its line as it stands.
    if (value.is_string())
        return !isUtf8(value.get_ref<const std::string &>());
    return value.is_number_float() && !std::isfinite(value.get<double>());
}

// The value as the line has it, so that the row is the same however the record came.
json asLogged(const json &value) { return json::parse(value.dump(-1, ' ', false, json::error_handler_t::replace)); }

// A station's slots in order, each slot's records in the order of time: kplx board finds the
// stations and each slot's last loads from it without reading the table.
std::string stationSlotIndex()
{
    // Builds the index name and its ON clause without the leading CREATE INDEX. schemaStatements
    // prefixes it plainly and addedIndexStatements with IF NOT EXISTS, so both name the index
    // alike: kplx_loads_station_slot_time on the station, slot and time columns.
    const auto column = [](RecordField f) { return std::string(fieldInfo(f).column); };
    return std::string(kLoadsTable) + "_station_slot_time ON " + kLoadsTable + " (" + column(RecordField::station) + ", " +
           column(RecordField::slot) + ", " + column(RecordField::time) + ")";
}

}  // namespace

const std::vector<Column> &loadColumns()
{
    // The vector is a function-local static, built once on the first call (thread-safe in C++11),
    // so every caller sees one vector in one order.
    static const std::vector<Column> columns = columnsOfTheTable();
    return columns;
}

Dialect dialectOf(const std::string &dbmsName)
{
    // Any DBMS name containing "SQL Server" selects that dialect; any other name is treated as
    // standard.
    return dbmsName.find("SQL Server") != std::string::npos ? Dialect::sqlServer : Dialect::standard;
}

std::string exactColumn(Dialect dialect, const char *column)
{
    return dialect == Dialect::sqlServer ? std::string(column) + " COLLATE Latin1_General_100_BIN2" : std::string(column);
}

std::vector<std::string> schemaStatements(Dialect dialect)
{
    const std::vector<Column> &columns = loadColumns();
    std::string create = std::string("CREATE TABLE ") + kLoadsTable + " (\n";
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column &c = columns[i];
        // Each column line gives the name, the dialect's type and NOT NULL unless the column is
        // nullable. The first column, the id, is also made the primary key.
        create += "  " + std::string(c.name) + " " + typeName(c, dialect) + (c.nullable ? "" : " NOT NULL");
        if (i == 0)
            create += " PRIMARY KEY";
        // Every column line but the last ends with a comma.
        create += i + 1 < columns.size() ? ",\n" : "\n";
    }
    create += ")";
    std::vector<std::string> out{create};
    // One single-column index each for job, serial and time, named kplx_loads_ followed by the
    // column.
    for (RecordField f : {RecordField::job, RecordField::serial, RecordField::time}) {
        const std::string column = fieldInfo(f).column;
        out.push_back(std::string("CREATE INDEX ") + kLoadsTable + "_" + column + " ON " + kLoadsTable + " (" + column + ")");
    }
    out.push_back("CREATE INDEX " + stationSlotIndex());
    return out;
}

std::vector<std::string> addedIndexStatements(Dialect dialect)
{
    if (dialect != Dialect::sqlServer)
        return {"CREATE INDEX IF NOT EXISTS " + stationSlotIndex()};
    // SQL Server has no CREATE INDEX IF NOT EXISTS
    const std::string name = std::string(kLoadsTable) + "_station_slot_time";
    // Looks up the index name for this table in sys.indexes before creating it, so running the
    // statement again on a table that already has the index does nothing.
    return {"IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = '" + name + "' AND object_id = OBJECT_ID('" +
            kLoadsTable + "')) CREATE INDEX " + stationSlotIndex()};
}

std::string insertUnlessPresentSql()
{
    std::string names;
    std::string marks;
    for (const Column &c : loadColumns()) {
        // Adds the column names and one ? each, in loadColumns() order, to match
        // RecordRow::values.
        names += (names.empty() ? "" : ", ") + std::string(c.name);
        marks += marks.empty() ? "?" : ", ?";
    }
    // The statement takes one more parameter than there are columns: the id again, last, for the
    // NOT EXISTS test.
    return std::string("INSERT INTO ") + kLoadsTable + " (" + names + ") SELECT " + marks + " WHERE NOT EXISTS (SELECT 1 FROM " +
           kLoadsTable + " WHERE " + fieldInfo(RecordField::id).column + " = ?)";
}

bool rowFromRecord(std::string_view line, RecordRow &row, std::string &why)
{
    // The id is cleared first, so a refusal before the id is known leaves no earlier record's id
    // behind.
    row.id.clear();
    // Strips any trailing CR and LF, so a CRLF line parses and the record column stores it without
    // them.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    // Parsing with exceptions off returns a discarded value for malformed text instead of
    // throwing.
    const json record = json::parse(line.begin(), line.end(), nullptr, false);
    if (record.is_discarded()) {
        why = "not JSON";
        return false;
    }
    return rowFromRecord(record, line, row, why);
}

bool rowFromRecord(const Record &record, std::string_view line, RecordRow &row, std::string &why)
{
    // Cleared here too, since this overload is also called directly.
    row.id.clear();
    if (!record.is_object()) {
        why = "not a JSON object";
        return false;
    }
    auto schema = record.find(fieldInfo(RecordField::schema).key);
    // The schema must be present, an integer, and equal to kRecordSchema. A missing schema gets
    // its own message.
    if (schema == record.end() || !schema->is_number_integer() || schema->get<int64_t>() != kRecordSchema) {
        why = schema == record.end() ? "no \"schema\" (a record of an older kplx?)"
                                     : "not a record of schema " + std::to_string(kRecordSchema);
        return false;
    }
    auto id = record.find(fieldInfo(RecordField::id).key);
    if (id == record.end() || !id->is_string() || !isRecordId(id->get<std::string>())) {
        why = "no \"id\" of 32 lowercase hex digits";
        return false;
    }
    // Set before the columns are checked, so a later refusal can still name the record.
    row.id = id->get<std::string>();
    const std::vector<Column> &columns = loadColumns();
    row.values.clear();
    row.values.reserve(columns.size());
    for (const Column &c : columns) {
        // An empty field marks the whole-line column, which gets the line as given.
        if (*c.field == '\0') {
            row.values.push_back(odbc::Param::ofText(std::string(line)));
            continue;
        }
        auto value = record.find(c.field);
        // Every column's key must be present, nullable ones included: null is accepted, absence is
        // not.
        if (value == record.end()) {
            why = std::string("no \"") + c.field + "\"";
            return false;
        }
        json logged;
        // A value its line would show differently is first round-tripped through JSON text, so the
        // row is the same whether the record came as text or as an object. `logged` lives in this
        // scope so the reference stays valid.
        const json &v = unlikeItsLine(*value) ? (logged = asLogged(*value)) : *value;
        odbc::Param p;
        if (!valueOf(c, v, p, why))
            return false;
        row.values.push_back(std::move(p));
    }
    return true;
}

}  // namespace kplx::record
