// kplx's record, schema 1, against its documented schema (record_schema.json): the man page
// lists the same fields and results, the database's columns are its fields, and every record
// kplx writes, in every result a load can reach, is of the schema and one object in the log,
// the --json report and the result events.
#include "kplx/common/meter_record.h"
#include "kplx/platform/random_id.h"
#include "kplx/record/load_log.h"
#include "kplx/record/record_columns.h"
#include "kplx/report/log_source.h"
#include "kplx/report/utc_time.h"
#include "load_fixture.h"
#include "record_schema.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

using namespace kplxtest;

namespace {

// --- One schema, documented and held ---------------------------------------------------------

// The entries of a man page subsection: `.BR name " (what)"` after each .TP, as name -> what.
std::vector<std::pair<std::string, std::string>> manEntries(const std::string &page, const std::string &section,
                                                            const std::string &subsection)
{
    const size_t from = page.find(".SH " + section + "\n");
    const size_t sub = page.find(".SS " + subsection + "\n", from);
    const size_t to = std::min(page.find("\n.S", sub + 1), page.size());
    std::vector<std::pair<std::string, std::string>> entries;
    std::istringstream lines(page.substr(sub, to - sub));
    const std::regex entry(R"x(\.BR ([^ ]+) " \(([^)]*)\)")x");
    std::string line, previous;
    for (; std::getline(lines, line); previous = line) {
        std::smatch m;
        if (previous == ".TP" && std::regex_match(line, m, entry))
            entries.emplace_back(std::regex_replace(m[1].str(), std::regex(R"(\\-)"), "-"), m[2]);
    }
    return entries;
}

TEST(RecordSchema, ManPageListsEveryFieldAndResultAsTheSchemaHasThem)
{
    const std::string page = readText(KPLX_MAN_PAGE);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const nlohmann::json &f : recordSchema()["fields"])
        fields.emplace_back(f["name"], f["type"].get<std::string>() + (f["null"].get<bool>() ? " or null" : ""));
    EXPECT_EQ(fields, manEntries(page, "RECORD", "Fields"));

    std::vector<std::pair<std::string, std::string>> results;
    for (const nlohmann::json &r : recordSchema()["results"])
        results.emplace_back(r["result"], "exit " + std::to_string(r["exitCode"].get<int>()));
    EXPECT_EQ(results, manEntries(page, "RECORD", "Results"));
}

// The table keeps its key, the id, first; otherwise a column a field, of its type.
TEST(RecordSchema, DatabaseColumnsAreTheSchemasFields)
{
    using kplx::record::ColumnType;
    const std::map<ColumnType, std::string> types = {{ColumnType::text, "string"},    {ColumnType::longText, "string"},
                                                     {ColumnType::array, "array"},    {ColumnType::integer, "integer"},
                                                     {ColumnType::boolean, "boolean"}, {ColumnType::real, "number"}};
    std::vector<std::string> columns, fields;
    for (const kplx::record::Column &c : kplx::record::loadColumns())
        if (*c.field != '\0')
            columns.push_back(std::string(c.field) + " " + types.at(c.type) + (c.nullable ? " or null" : ""));
    for (const nlohmann::json &f : recordSchema()["fields"])
        fields.push_back(f["name"].get<std::string>() + " " + f["type"].get<std::string>() +
                         (f["null"].get<bool>() ? " or null" : ""));
    std::sort(fields.begin(), fields.end());
    std::sort(columns.begin(), columns.end());
    EXPECT_EQ(fields, columns);
}

TEST(RecordSchema, EveryOutcomeIsAResultOfTheSchemaWithItsExitCode)
{
    std::vector<std::string> outcomes, results;
    for (kplx::Outcome o : kplx::allOutcomes())
        outcomes.push_back(std::string(kplx::outcomeName(o)) + " " + std::to_string(kplx::exitCodeOf(o)) +
                           (kplx::succeeded(o) ? " passed" : ""));
    for (const nlohmann::json &r : recordSchema()["results"])
        results.push_back(r["result"].get<std::string>() + " " + std::to_string(r["exitCode"].get<int>()) +
                          (r["passed"].get<bool>() ? " passed" : ""));
    EXPECT_EQ(results, outcomes);
}

// --- The builder ------------------------------------------------------------------------------

kplx::RecordContext context()
{
    kplx::RecordContext c;
    c.station = "line-3";
    c.kplxVersion = "1.0.0";
    c.file = "C:\\jobs\\meter\xFF.exe";   // a byte that is not UTF-8
    c.databaseKnown = true;
    c.databaseBytes = 70085;
    c.databaseSha256 = std::string(64, 'a');
    return c;
}

TEST(RecordBuilder, UnknownIsNullAndTheFileIsInTheShownForm)
{
    kplx::MeterReport refused;
    refused.outcome = kplx::Outcome::unchecked;
    refused.message = "could not be checked: replug it";
    refused.detail = "its EEPROM cannot be read";
    const ordered r = ordered::parse(kplx::meterRecord(context(), refused, std::string(32, 'f'), "2026-12-13T12:34:56.789Z").dump());
    EXPECT_EQ("", schemaProblems(r)) << r;
    EXPECT_EQ("C:\\jobs\\meter\\xFF.exe", r["file"]);   // a path reads as it is; the stray byte is escaped
    for (const char *unknown : {"job", "slot", "serial", "location", "meterVersion", "latencyMs", "latencyFoundMs",
                                "latencyRestored", "tuningProblem"})
        EXPECT_TRUE(r[unknown].is_null()) << unknown;
    EXPECT_EQ("could not be checked: replug it; its EEPROM cannot be read", r["message"]);
    EXPECT_EQ(3, r["exitCode"]);
}

TEST(RecordBuilder, LatencyRestoredIsNullWhereNothingWasChangedOrTheBridgeWentAway)
{
    struct Case { int found, set; kplx::Outcome outcome; bool restored; const char *expect; } cases[] = {
        {16, 2, kplx::Outcome::ok, true, "true"},
        {16, 2, kplx::Outcome::nak, false, "false"},
        {2, 2, kplx::Outcome::ok, true, "null"},            // found as wanted: nothing to put back
        {16, 2, kplx::Outcome::unplugged, true, "null"},    // its settings went with it
        {-1, -1, kplx::Outcome::ok, true, "null"},          // the timer could not be read
    };
    for (const Case &c : cases) {
        kplx::MeterReport m;
        m.outcome = c.outcome;
        m.tuned = true;
        m.tuning.latencyFoundMs = c.found;
        m.tuning.latencyMs = c.set;
        m.tuning.restored = c.restored;
        const kplx::Record r = kplx::meterRecord(context(), m, std::string(32, '0'), "2026-12-13T12:34:56.789Z");
        EXPECT_EQ(c.expect, r["latencyRestored"].dump()) << c.found << " " << c.set;
    }
}

TEST(RecordBuilder, VersionIsNullUnlessItWasAskedAndAnswered)
{
    kplx::MeterReport m;
    m.hasVersion = true;   // an answer kept from elsewhere is not this record's
    m.version = "V2.10";
    EXPECT_TRUE(kplx::meterRecord(context(), m, std::string(32, '0'), "t")["meterVersion"].is_null());
    m.versionAsked = true;
    EXPECT_EQ("V2.10", kplx::meterRecord(context(), m, std::string(32, '0'), "t")["meterVersion"]);
    m.hasVersion = false;
    EXPECT_TRUE(kplx::meterRecord(context(), m, std::string(32, '0'), "t")["meterVersion"].is_null());
}

// --- The record's table: each field in every writer and reader ------------------------------
//
// A field added to kRecordFields must be in the published schema, in every record the builder
// makes, in the database's table and rows, and where the report reads it; each check names the
// field a writer or reader is missing.

std::string schemaType(kplx::FieldType t)
{
    switch (t) {
    case kplx::FieldType::text: return "string";
    case kplx::FieldType::integer: return "integer";
    case kplx::FieldType::real: return "number";
    case kplx::FieldType::boolean: return "boolean";
    case kplx::FieldType::array: return "array";
    }
    return "?";
}

// Each outcome once with nothing known (null wherever a field may be) and once with everything.
std::vector<kplx::Record> recordsOfEveryKind()
{
    kplx::RecordContext bare, full = context();
    bare.dryRun = true;
    full.job = "WO-1";
    std::vector<kplx::Record> out;
    for (kplx::Outcome o : kplx::allOutcomes()) {
        kplx::MeterReport none;
        none.outcome = o;
        out.push_back(kplx::meterRecord(bare, none, std::string(32, '0'), "2026-12-13T12:34:56.789Z"));
        kplx::MeterReport known = none;
        known.serial = "KP000001", known.location = "1-2.1", known.slot = "A1", known.version = "V2.10";
        known.versionAsked = known.hasVersion = known.tuned = true;
        known.tuning = {16, 2, true, "could not set the timer"};
        known.message = "a stray byte \xFF";   // not UTF-8: the log has U+FFFD for it
        known.attempts = {{o, "first", 12, 1.5}, {o, "second", 550, 7.7134}};
        known.seconds = 9.2166;
        out.push_back(kplx::meterRecord(full, known, std::string(32, 'f'), "2026-12-13T12:34:56.789Z"));
    }
    return out;
}

TEST(RecordTable, IsThePublishedSchemaAndEveryRecordHasItsFieldsFilledWhereKnown)
{
    EXPECT_EQ(kplx::kRecordSchema, recordSchema()["schema"].get<int>());
    std::vector<std::string> table, published;
    for (const kplx::FieldInfo &f : kplx::kRecordFields)
        table.push_back(std::string(f.key) + " " + schemaType(f.type) + (f.nullable ? " or null" : ""));
    for (const nlohmann::json &f : recordSchema()["fields"])
        published.push_back(f["name"].get<std::string>() + " " + f["type"].get<std::string>() +
                            (f["null"].get<bool>() ? " or null" : ""));
    EXPECT_EQ(published, table);

    std::set<std::string> seenNull, seenValue;
    for (const kplx::Record &r : recordsOfEveryKind()) {
        std::vector<std::string> keys, tableKeys;
        for (auto it = r.begin(); it != r.end(); ++it)
            keys.push_back(it.key());
        for (const kplx::FieldInfo &f : kplx::kRecordFields)
            tableKeys.push_back(f.key);
        ASSERT_EQ(tableKeys, keys);
        for (const kplx::FieldInfo &f : kplx::kRecordFields) {
            const kplx::Record &v = r[f.key];
            (v.is_null() ? seenNull : seenValue).insert(f.key);
            EXPECT_TRUE(v.is_null() ? f.nullable : hasType(v, schemaType(f.type))) << f.key << ": " << v.dump();
        }
    }
    for (const kplx::FieldInfo &f : kplx::kRecordFields) {
        EXPECT_EQ(1u, seenValue.count(f.key)) << f.key << " is never filled in";
        EXPECT_EQ(f.nullable, seenNull.count(f.key) == 1) << f.key << (f.nullable ? " is never null" : " is null");
    }
}

std::string paramText(const kplx::odbc::Param &p)
{
    using Kind = kplx::odbc::Param::Kind;
    const std::string kind = p.kind == Kind::text ? "text " : p.kind == Kind::integer ? "integer " : "real ";
    return kind + (p.null ? "NULL" : p.kind == Kind::text ? p.text : p.kind == Kind::integer ? std::to_string(p.integer)
                                                                                               : kplx::Record(p.real).dump());
}

// The field's value in its column, as the record's line has it: booleans 0 and 1, arrays as JSON.
std::string columnValue(const kplx::FieldInfo &f, const ordered &v)
{
    using kplx::FieldType;
    const bool text = f.type == FieldType::text || f.type == FieldType::array;
    const std::string kind = text ? "text " : f.type == FieldType::real ? "real " : "integer ";
    if (v.is_null())
        return kind + "NULL";
    if (v.is_boolean())
        return kind + (v.get<bool>() ? "1" : "0");
    return kind + (v.is_string() ? v.get<std::string>() : v.dump());
}

TEST(RecordTable, EveryFieldHasItsColumnAndTheReportReadsItsOwn)
{
    const std::string create = kplx::record::schemaStatements(kplx::record::Dialect::standard)[0];
    const std::map<kplx::FieldType, std::string> sqlTypes = {{kplx::FieldType::integer, "INTEGER"},
        {kplx::FieldType::boolean, "INTEGER"}, {kplx::FieldType::real, "DOUBLE PRECISION"}, {kplx::FieldType::array, "TEXT"}};
    std::map<std::string, size_t> at;   // a column's place in a row
    for (size_t i = 0; i < kplx::record::loadColumns().size(); ++i)
        at[kplx::record::loadColumns()[i].name] = i;
    for (const kplx::FieldInfo &f : kplx::kRecordFields) {
        const std::string type = f.type != kplx::FieldType::text ? sqlTypes.at(f.type)
                                 : f.maxChars > 0 ? "VARCHAR(" + std::to_string(f.maxChars) + ")" : "TEXT";
        EXPECT_NE(std::string::npos, create.find("  " + std::string(f.column) + " " + type + (f.nullable ? "," : " NOT NULL")))
            << f.key << " in " << create;
        EXPECT_EQ(1u, at.count(f.column)) << f.key;
    }
    for (const kplx::Record &r : recordsOfEveryKind()) {
        const std::string line = kplx::logLine(r).substr(0, kplx::logLine(r).size() - 1);
        kplx::record::RecordRow direct, parsed;
        std::string why;
        ASSERT_TRUE(kplx::record::rowFromRecord(r, line, direct, why)) << why;
        ASSERT_TRUE(kplx::record::rowFromRecord(line, parsed, why)) << why;
        // The same row as the line's, though the line was not parsed again.
        ASSERT_EQ(parsed.values.size(), direct.values.size());
        for (size_t i = 0; i < direct.values.size(); ++i)
            EXPECT_EQ(paramText(parsed.values[i]), paramText(direct.values[i])) << kplx::record::loadColumns()[i].name;
        const ordered logged = ordered::parse(line);
        for (const kplx::FieldInfo &f : kplx::kRecordFields)
            EXPECT_EQ(columnValue(f, logged[f.key]), paramText(direct.values.at(at[f.column]))) << f.key;

        kplx::report::ReportRecord read;
        ASSERT_TRUE(kplx::report::parseRecordLine(line, read, why)) << why;
        int64_t ms = 0;
        ASSERT_TRUE(kplx::report::parseRecordTime(r["time"].get<std::string>(), ms));
        EXPECT_EQ(ms, read.timeMs);
        EXPECT_EQ(logged["id"], read.id);
        EXPECT_EQ(logged["result"], read.result);
        EXPECT_EQ(logged["station"], read.station);
        using Read = std::tuple<const char *, bool, std::string>;
        for (const auto &[key, has, text] : {Read{"job", read.hasJob, read.job}, Read{"slot", read.hasSlot, read.slot},
                                             Read{"serial", read.hasSerial, read.serial}})
            EXPECT_EQ(logged[key].is_null() ? "null" : logged[key].get<std::string>(), has ? text : "null") << key;
        EXPECT_EQ(logged["attempts"].size(), read.attempts);
        EXPECT_EQ(logged["seconds"].get<double>(), read.seconds);
        EXPECT_EQ(logged["dryRun"].get<bool>(), read.dryRun);
    }
}

TEST(RecordId, IdsAre128RandomBitsInLowercaseHex)
{
    std::set<std::string> ids;
    std::array<int, 16> digits{};
    for (int i = 0; i < 1000; ++i) {
        const std::string id = kplx::platform::newRecordId();
        ASSERT_EQ(32u, id.size());
        ids.insert(id);
        for (char c : id) {
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
            ++digits[static_cast<size_t>(c <= '9' ? c - '0' : c - 'a' + 10)];
        }
    }
    EXPECT_EQ(1000u, ids.size());
    // 32,000 digits: each of the sixteen about 2,000 times; a stuck bit would empty half of them.
    for (int n : digits)
        EXPECT_GT(n, 1500);
}

// --- Every record kplx writes -------------------------------------------------------------------

class RecordsWritten : public Load {
protected:
    // Eleven devices on the virtual clock, each ending in another result (the one held by
    // another program is listed as the D2XX library lists it: without its strings).
    std::string everyFault() const
    {
        return "clock virtual\n" + meter("KP000001") + meter("KP000002", "invert-dtr 0\n") +
               meter("KP000003", "eeprom-fail\n") + meter("KP000004", "open-fail\n") + "device meter\nserial KP000005\n" +
               "device meter\nserial KP000005\n" + meter("KP000006", "nak-at 42\n") + meter("KP000007", "silent-from 5\n") +
               meter("KP000008", "raw-at 7 41\n") + meter("KP000009", "raw-at 550 15 00 00 41 42 43 44 45 46 47\n") +
               meter("KP000010", "unplug-at 100\n");
    }

    // The records of a log, in its order, keys as written.
    std::vector<ordered> records(const fs::path &log) const
    {
        std::vector<ordered> out;
        std::istringstream lines(readText(log));
        for (std::string line; std::getline(lines, line);)
            out.push_back(ordered::parse(line));
        return out;
    }

    // Each record of schema 1; returns their results.
    std::multiset<std::string> checked(const std::vector<ordered> &all)
    {
        std::multiset<std::string> results;
        for (const ordered &r : all) {
            EXPECT_EQ("", schemaProblems(r)) << r;
            results.insert(r["result"].get<std::string>());
        }
        return results;
    }
};

TEST_F(RecordsWritten, ALoadsRecordsAreOfTheSchemaAndOneObjectInTheLogAndTheJson)
{
    config(everyFault());
    const fs::path log = dir / "all.jsonl";
    Ran r = kplx({"load", "--all", "--json", "--log", log.string(), packed});
    EXPECT_EQ(8, r.code) << r.err;
    const std::vector<ordered> lines = records(log);
    const std::multiset<std::string> results = checked(lines);
    EXPECT_EQ((std::multiset<std::string>{"ok", "not-a-meter", "unchecked", "unchecked", "shared-serial", "shared-serial",
                                          "nak", "silent", "bad-reply", "end-not-confirmed", "unplugged"}),
              results);
    // The report's meters are the log's lines, field for field, id for id.
    const ordered doc = ordered::parse(r.out);
    std::map<std::string, ordered> byId;
    for (const ordered &m : doc["meters"])
        byId[m["id"]] = m;
    ASSERT_EQ(lines.size(), byId.size());
    for (const ordered &line : lines)
        EXPECT_EQ(line, byId[line["id"]]) << line["serial"];
    EXPECT_EQ(1, doc["summary"]["loaded"]);
    EXPECT_EQ(10u, doc["summary"]["notLoaded"].size());
    // The plant's database takes each line as it is.
    std::istringstream written(readText(log));
    for (std::string line; std::getline(written, line);) {
        kplx::record::RecordRow row;
        std::string why;
        EXPECT_TRUE(kplx::record::rowFromRecord(line, row, why)) << why << ": " << line;
    }
}

TEST_F(RecordsWritten, TheResultEventsCarryTheRecordsTheLogHas)
{
    config(everyFault());
    const fs::path log = dir / "events.jsonl";
    Ran r = kplx({"load", "--all", "--json-lines", "--log", log.string(), packed});
    EXPECT_EQ(8, r.code) << r.err;
    std::vector<ordered> events;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (ordered e = ordered::parse(line); e["event"] == "result")
            events.push_back(e["record"]);
    EXPECT_EQ(records(log), events);
    checked(events);
}

TEST_F(RecordsWritten, FileHasOneShownFormInTheReportTheRecordsAndTheLog)
{
    config(meter("KP000001"));
    const fs::path odd = dir / "meter\xFF.exe";   // a byte that is not UTF-8
    fs::copy_file(packed, odd);
    const fs::path log = dir / "odd.jsonl";
    Ran r = kplx({"load", "--json", "--log", log.string(), odd.string()});
    ASSERT_EQ(0, r.code) << r.err;
    const std::string shown = (dir / "meter").string() + "\\xFF.exe";
    const ordered doc = ordered::parse(r.out);
    EXPECT_EQ(shown, doc["file"]);
    EXPECT_EQ(shown, doc["meters"][0]["file"]);
    EXPECT_EQ(shown, records(log)[0]["file"]);
}

TEST_F(RecordsWritten, DryRunAndStoppedLoadsAreRecordsOfTheSchemaToo)
{
    config(meter("KP000001"));
    const fs::path dry = dir / "dry.jsonl";
    EXPECT_EQ(0, kplx({"load", "--dry-run", "--log", dry.string(), packed}).code);
    EXPECT_EQ((std::multiset<std::string>{"would-load"}), checked(records(dry)));
    EXPECT_EQ(true, records(dry)[0]["versionAsked"]);
    EXPECT_EQ(true, records(dry)[0]["dryRun"]);

    // Ctrl-C the moment the first record (a refusal) is on disk: the meter chosen is stopped
    // before its transfer, and on record as such.
    config(meter("KP000001", "eeprom-fail\n") + meter("KP000002"));
    const fs::path stopped = dir / "stopped.jsonl";
    environment = {{"LD_PRELOAD", KPLX_SIGNAL_SHIM}, {"KPLX_TEST_SIGNAL_AT_FDATASYNC", std::to_string(SIGINT)}};
    Ran r = kplx({"load", "--all", "--log", stopped.string(), packed});
    EXPECT_EQ(130, r.code) << r.err;
    EXPECT_EQ((std::multiset<std::string>{"unchecked", "interrupted"}), checked(records(stopped)));
    EXPECT_TRUE(frameLog(dir / "KP000002.frames").empty());
}

}  // namespace
