// kplx's record, schema 1, as one table: each field in the documented order (packaging/kplx.1,
// RECORD) with its JSON key, its type, whether it may be null and its column in the plant's
// table kplx_loads. The record's builder (meter_record), the database's columns and rows
// (record/record_columns) and the report's log reader and SQL (report/) all read it, so a field
// is added here once; record_schema_test holds each of them, and the published schema
// (tests/kplx/record_schema.json), to it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iterator>

namespace kplx {

constexpr int kRecordSchema = 1;

// Any JSON object kplx writes (events, summaries, documents), keys in the order written.
using Json = nlohmann::ordered_json;
// A meter's record: a Json object with kRecordFields' keys, in their order.
using Record = Json;

// In the documented order: a record's keys come in this order.
enum class RecordField {
    schema, id, time, station, kplxVersion, job, slot, file, databaseBytes, databaseSha256, serial, location,
    versionAsked, meterVersion, result, passed, exitCode, message, framesSent, attempts, seconds, latencyMs,
    latencyFoundMs, latencyRestored, tuningProblem, dryRun,
};

enum class FieldType { text, integer, real, boolean, array };   // array: of objects

struct FieldInfo {
    RecordField field;
    const char *key;      // in the record's JSON
    FieldType type;
    bool nullable;        // null when unknown; never "" for unknown
    const char *column;   // in kplx_loads: snake case, so that no SQL needs quotes
    unsigned maxChars;    // text: its column's VARCHAR(n), in UTF-16 units; 0 for text of any length
};

// `schema` and `file` are words SQL Server keeps for itself, hence their columns' names. Short
// text that is indexed (job, serial, time) is bounded: a SQL Server index key must be.
inline constexpr FieldInfo kRecordFields[] = {
    {RecordField::schema, "schema", FieldType::integer, false, "schema_version", 0},
    {RecordField::id, "id", FieldType::text, false, "id", 32},
    {RecordField::time, "time", FieldType::text, false, "time", 32},
    {RecordField::station, "station", FieldType::text, false, "station", 255},
    {RecordField::kplxVersion, "kplxVersion", FieldType::text, false, "kplx_version", 64},
    {RecordField::job, "job", FieldType::text, true, "job", 255},
    {RecordField::slot, "slot", FieldType::text, true, "slot", 255},
    {RecordField::file, "file", FieldType::text, false, "file_path", 0},
    {RecordField::databaseBytes, "databaseBytes", FieldType::integer, true, "database_bytes", 0},
    {RecordField::databaseSha256, "databaseSha256", FieldType::text, true, "database_sha256", 64},
    {RecordField::serial, "serial", FieldType::text, true, "serial", 255},
    {RecordField::location, "location", FieldType::text, true, "location", 255},
    {RecordField::versionAsked, "versionAsked", FieldType::boolean, false, "version_asked", 0},
    {RecordField::meterVersion, "meterVersion", FieldType::text, true, "meter_version", 0},
    {RecordField::result, "result", FieldType::text, false, "result", 64},
    {RecordField::passed, "passed", FieldType::boolean, false, "passed", 0},
    {RecordField::exitCode, "exitCode", FieldType::integer, false, "exit_code", 0},
    {RecordField::message, "message", FieldType::text, false, "message", 0},
    {RecordField::framesSent, "framesSent", FieldType::integer, false, "frames_sent", 0},
    {RecordField::attempts, "attempts", FieldType::array, false, "attempts", 0},
    {RecordField::seconds, "seconds", FieldType::real, false, "seconds", 0},
    {RecordField::latencyMs, "latencyMs", FieldType::integer, true, "latency_ms", 0},
    {RecordField::latencyFoundMs, "latencyFoundMs", FieldType::integer, true, "latency_found_ms", 0},
    {RecordField::latencyRestored, "latencyRestored", FieldType::boolean, true, "latency_restored", 0},
    {RecordField::tuningProblem, "tuningProblem", FieldType::text, true, "tuning_problem", 0},
    {RecordField::dryRun, "dryRun", FieldType::boolean, false, "dry_run", 0},
};

constexpr size_t kRecordFieldCount = std::size(kRecordFields);

constexpr const FieldInfo &fieldInfo(RecordField f) { return kRecordFields[static_cast<size_t>(f)]; }

namespace detail {
constexpr bool inEnumOrder()
{
    for (size_t i = 0; i < kRecordFieldCount; ++i)
        if (static_cast<size_t>(kRecordFields[i].field) != i)
            return false;
    return true;
}
}  // namespace detail

// fieldInfo indexes the table by RecordField: one entry each, in the enum's order.
static_assert(detail::inEnumOrder(), "kRecordFields must follow RecordField's order");
static_assert(kRecordFieldCount == static_cast<size_t>(RecordField::dryRun) + 1, "a RecordField without its entry");

}  // namespace kplx
