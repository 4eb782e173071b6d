// A record of the log as the table's row, and the records the table could not hold, refused
// before any database sees them.
#include "kplx/record/record_columns.h"

#include "record_support.h"

using namespace kplx::record;
using recordtest::json;
using recordtest::record;
using Kind = kplx::odbc::Param::Kind;

namespace {

const kplx::odbc::Param &valueOf(const RecordRow &row, const std::string &column)
{
    const auto &columns = loadColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (column == columns[i].name)
            return row.values.at(i);
    throw std::out_of_range(column);
}

TEST(RecordRow, EachFieldInItsColumn)
{
    json r = record(4);   // a failed load: two attempts, a null meterVersion
    r["latencyRestored"] = false;
    const std::string text = r.dump();
    RecordRow row;
    std::string why;
    ASSERT_TRUE(rowFromRecord(text + "\r", row, why)) << why;   // a CRLF log too
    EXPECT_EQ(r["id"], row.id);
    ASSERT_EQ(loadColumns().size(), row.values.size());
    EXPECT_EQ(0, valueOf(row, "passed").integer);
    EXPECT_EQ(Kind::integer, valueOf(row, "passed").kind);
    EXPECT_EQ(0, valueOf(row, "latency_restored").integer);
    EXPECT_FALSE(valueOf(row, "latency_restored").null);
    EXPECT_EQ(1, valueOf(row, "version_asked").integer);
    EXPECT_TRUE(valueOf(row, "meter_version").null);
    EXPECT_EQ(Kind::text, valueOf(row, "meter_version").kind);   // a NULL of the column's own type
    EXPECT_TRUE(valueOf(row, "tuning_problem").null);
    EXPECT_EQ(5, valueOf(row, "exit_code").integer);
    EXPECT_DOUBLE_EQ(7.737, valueOf(row, "seconds").real);
    EXPECT_EQ(r["attempts"], json::parse(valueOf(row, "attempts").text));
    EXPECT_EQ(text, valueOf(row, "record").text);   // the line itself, without its CR
    EXPECT_EQ(r["file"], valueOf(row, "file_path").text);
}

TEST(RecordRow, WhatTheTableCannotHoldIsRefusedWithItsReason)
{
    const auto changed = [](const char *field, json value) {
        json r = record(1);
        r[field] = std::move(value);
        return r.dump();
    };
    json withoutField = record(1);
    withoutField.erase("slot");
    // A line as today's kplx (before schema 1) writes it.
    const std::string older = R"({"time":"2026-12-10T16:05:27.123Z","station":"bench","kplxVersion":"1.0.0","file":"x.exe","result":"ok"})";
    struct {
        std::string line;
        const char *why;
        bool named;   // its id is known: it can be reported as a record not stored
    } cases[] = {
        {"{\"schema\":1,\"id\":", "not JSON", false},
        {"[1,2]", "not a JSON object", false},
        {older, "no \"schema\"", false},
        {changed("schema", 2), "not a record of schema 1", false},
        {changed("id", std::string(32, 'A')), "no \"id\"", false},
        {changed("id", "abc"), "no \"id\"", false},
        {withoutField.dump(), "no \"slot\"", true},
        {changed("station", nullptr), "\"station\" is null", true},
        {changed("exitCode", "0"), "\"exitCode\" is not a whole number", true},
        {changed("framesSent", 5.5), "\"framesSent\" is not a whole number", true},
        {changed("databaseBytes", 4294967295u), "\"databaseBytes\" is beyond a 32-bit INTEGER", true},
        {changed("passed", 1), "\"passed\" is not true or false", true},
        {changed("attempts", "[]"), "\"attempts\" is not an array", true},
        {changed("seconds", "7.1"), "\"seconds\" is not a number", true},
        // 255 characters fit VARCHAR(255); 128 emoji are 256 UTF-16 units, which NVARCHAR(255) would not take.
        {changed("station", std::string(256, 's')), "\"station\" is longer than the column's 255 characters", true},
        {changed("station", [] { std::string s; for (int i = 0; i < 128; ++i) s += "\xF0\x9F\x98\x80"; return s; }()),
         "\"station\" is longer", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        RecordRow row;
        std::string why;
        EXPECT_FALSE(rowFromRecord(c.line, row, why));
        EXPECT_NE(std::string::npos, why.find(c.why)) << why;
        EXPECT_EQ(c.named, !row.id.empty());
    }
    RecordRow row;
    std::string why;
    EXPECT_TRUE(rowFromRecord(changed("station", std::string(255, 's')), row, why)) << why;
}

TEST(RecordColumns, SqlServerGetsTextThatHoldsEveryCharacter)
{
    // VARCHAR and TEXT keep only the code page's characters on SQL Server.
    for (const std::string &sql : schemaStatements(Dialect::sqlServer)) {
        EXPECT_EQ(std::string::npos, sql.find(" VARCHAR")) << sql;
        EXPECT_EQ(std::string::npos, sql.find(" TEXT")) << sql;
    }
    EXPECT_NE(std::string::npos, schemaStatements(Dialect::sqlServer)[0].find("record NVARCHAR(MAX) NOT NULL"));
    EXPECT_EQ(Dialect::sqlServer, dialectOf("Microsoft SQL Server"));
    // PostgreSQL has no NVARCHAR.
    EXPECT_EQ(std::string::npos, schemaStatements(dialectOf("PostgreSQL"))[0].find("NVARCHAR"));
}

}  // namespace
