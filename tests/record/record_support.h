// What the database tests share: records of schema 1 as kplx writes them, a folder of one's
// own, commands run through the shell, and a table read back through a path that is not
// kplx's own (Python's sqlite3 for SQLite, psql for PostgreSQL).
#pragma once

#include "records.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace recordtest {

namespace fs = std::filesystem;


inline void append(const fs::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << text;
}

inline std::string readText(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Ran {
    int code = -1;
    std::string out;
};

// `command` through sh, stdout (and stderr, with " 2>&1") captured.
inline Ran shell(const std::string &command)
{
    Ran r;
    std::FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        r.out.append(buffer, n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string quoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/kplx-record-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string sqlite(const std::string &name = "plant.db") const
    {
        return "Driver={SQLite3};Database=" + (dir / name).string() + ";";
    }

    fs::path dir;
};

// The rows of kplx_loads in a SQLite file, as JSON objects of column to value, in the order
// they were inserted.
inline std::vector<json> sqliteRows(const fs::path &db, const std::string &where = "")
{
    const std::string script =
        "import json, sqlite3, sys\n"
        "c = sqlite3.connect(sys.argv[1])\n"
        "c.row_factory = sqlite3.Row\n"
        "for r in c.execute('SELECT * FROM kplx_loads " + where + " ORDER BY rowid'):\n"
        "    print(json.dumps({k: r[k] for k in r.keys()}))\n";
    Ran r = shell("python3 -c " + quoted(script) + " " + quoted(db.string()));
    std::vector<json> rows;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        rows.push_back(json::parse(r.out.substr(at, end - at)));
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return rows;
}

inline std::vector<std::string> idsOf(const std::vector<json> &rows)
{
    std::vector<std::string> ids;
    for (const json &r : rows)
        ids.push_back(r["id"].get<std::string>());
    return ids;
}

// Each column of `row` holds its field of `record` (booleans as 0/1, attempts and the whole
// record as JSON text of the same value).
inline void expectRowMatches(const json &record, const json &row)
{
    static const std::vector<std::pair<const char *, const char *>> columns = {
        {"id", "id"}, {"schema_version", "schema"}, {"time", "time"}, {"station", "station"},
        {"kplx_version", "kplxVersion"}, {"job", "job"}, {"slot", "slot"}, {"file_path", "file"},
        {"database_bytes", "databaseBytes"}, {"database_sha256", "databaseSha256"}, {"serial", "serial"},
        {"location", "location"}, {"version_asked", "versionAsked"}, {"meter_version", "meterVersion"},
        {"result", "result"}, {"passed", "passed"}, {"exit_code", "exitCode"}, {"message", "message"},
        {"frames_sent", "framesSent"}, {"attempts", "attempts"}, {"seconds", "seconds"}, {"latency_ms", "latencyMs"},
        {"latency_found_ms", "latencyFoundMs"}, {"latency_restored", "latencyRestored"},
        {"tuning_problem", "tuningProblem"}, {"dry_run", "dryRun"}};
    ASSERT_EQ(columns.size() + 1, row.size()) << row.dump();
    for (const auto &[column, field] : columns) {
        SCOPED_TRACE(column);
        ASSERT_TRUE(row.contains(column));
        const json &want = record[field];
        const json &got = row[column];
        if (want.is_boolean())
            EXPECT_EQ(want.get<bool>() ? 1 : 0, got);
        else if (want.is_array())
            EXPECT_EQ(want, json::parse(got.get<std::string>()));
        else if (want.is_number_float())
            EXPECT_DOUBLE_EQ(want.get<double>(), got.get<double>());
        else
            EXPECT_EQ(want, got);
    }
    EXPECT_EQ(record.dump(), row["record"].get<std::string>());
}

}  // namespace recordtest

namespace recordtest {

// Waits for `condition` itself, looking every 10 ms; false if it did not come within
// `seconds` (generous: a bound on a hang, not a measure of speed).
template <typename Condition>
bool eventually(Condition condition, double seconds = 60)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (condition())
            return true;
        usleep(10000);
    }
    return condition();
}

}  // namespace recordtest
