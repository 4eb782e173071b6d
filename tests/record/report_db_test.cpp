// kplx report --db against kplx report over logs: the same records, stored through the table's
// own insert path in SQLite and in a real PostgreSQL, must give the same JSON field for field,
// for every grouping and window. Then what the database report must not do: print a password,
// make a table, or go on without a database.
#include "kplx/record/plant_db.h"

#include "../kplx/report_fixture.h"
#include "postgres_server.h"

#include <ctime>
#include <random>

using namespace kplx::record;
using namespace recordtest;

namespace {

std::string isoTime(int64_t ms)
{
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t {};
    gmtime_r(&seconds, &t);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

// A plant's log in time order, made to find where counting in SQL could part from counting
// records: jobs that differ only in case or by a trailing space, "" beside no job, serials
// that recur across jobs and days, 0 to 3 attempts whose messages quote `"result":`, seconds
// finer than a millisecond, tied, or over a day, and every kind of record that is not counted.
std::vector<std::string> plantLog(unsigned count)
{
    std::mt19937 rng(1187);
    const auto pick = [&](auto const &options) { return options[rng() % options.size()]; };
    const std::vector<json> jobs = {json("WO-1"), json("wo-1"), json("WO-1 "), json(""), json(nullptr), json("WO-2")};
    const std::vector<json> slots = {json("A1"), json("a1"), json(nullptr)};
    const std::vector<std::string> results = {"ok", "ok", "ok", "ok", "ok", "ok", "nak", "silent", "unplugged",
                                              "wrong-version", "port-error", "unchecked", "already-loaded",
                                              "quota-reached", "not-a-meter", "ignored", "would-load"};
    const std::vector<double> seconds = {7.7, 7.7, 7.7004, 7.6995, 0, 14.25, 90000.5};
    std::vector<std::string> lines;
    int64_t ms = 1797120000000;   // 2026-12-13T00:00:00Z; about three and a half days in all
    for (unsigned n = 0; n < count; ++n) {
        ms += 1 + rng() % 400000;
        json r = recordtest::record(n, 7);
        const std::string result = pick(results);
        json attempts = json::array();
        for (unsigned a = rng() % 4; a > 0; --a)
            attempts.push_back({{"result", a > 1 ? "nak" : result},
                                {"message", rng() % 2 ? "the meter said {\"result\":\"ok\"}" : "nak"},
                                {"framesSent", 43},
                                {"seconds", 0.5}});
        r["time"] = isoTime(ms);
        r["station"] = pick(std::vector<std::string>{"st-A", "st-B", "ST-A"});
        r["job"] = pick(jobs);
        r["slot"] = pick(slots);
        r["serial"] = rng() % 20 == 0 ? json(nullptr) : json("M" + std::to_string(rng() % 150));
        r["result"] = result;
        r["passed"] = result == "ok" || result == "would-load";
        r["attempts"] = attempts;
        r["seconds"] = rng() % 3 == 0 ? pick(seconds) : double(rng() % 20000000) / 1e6;
        r["dryRun"] = rng() % 30 == 0;
        lines.push_back(r.dump());
    }
    return lines;
}

// The report fixture's two station logs, each record given an id of its own (the fixture's
// share one, which the table would store once); lines that are not records stay as they are.
std::vector<std::string> withIds(const std::string &log, unsigned &next)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < log.size()) {
        const size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        json r = json::parse(line, nullptr, false);
        if (r.is_object()) {
            char id[33];
            std::snprintf(id, sizeof id, "%032x", ++next);
            r["id"] = id;
            line = r.dump();
        }
        lines.push_back(line);
    }
    return lines;
}

struct Kplx {
    int code = -1;
    std::string out, err;
};

class ReportDb : public TempDir {
protected:
    // Writes `lines` as a log and stores its records in the database, as kplx log push does.
    std::string store(const std::string &name, const std::vector<std::string> &lines, const std::string &connection)
    {
        std::string text;
        for (const std::string &line : lines)
            text += line + "\n";
        append(dir / name, text);
        PlantDb db;
        kplx::odbc::Status s = db.open(connection);
        EXPECT_TRUE(s.ok) << s.text();
        for (const std::string &line : lines) {
            RecordRow row;
            std::string why;
            if (rowFromRecord(line, row, why))
                EXPECT_EQ(Stored::inserted, db.store(row).how) << line;
        }
        return (dir / name).string();
    }

    Kplx kplx(const std::string &args, const std::string &env = "")
    {
        Kplx k;
        Ran r = shell(env + " " + quoted(KPLX_PATH) + " report " + args + " 2>" + quoted((dir / "err").string()));
        k.code = r.code;
        k.out = r.out;
        k.err = readText(dir / "err");
        return k;
    }

    // Both reports, every grouping and window: the same JSON but for where the records came from.
    void expectSameReports(const std::string &logs, const std::string &connection)
    {
        for (const char *by : {"job", "station", "slot", "day", "hour"}) {
            for (const char *window : {"", " --since 2026-12-13T06:00", " --until 2026-12-15T12:30:00.250",
                                       " --since 2026-12-14 --until 2026-12-16T00:00:01"}) {
                SCOPED_TRACE(std::string(by) + window);
                const std::string args = std::string("--json --by ") + by + window;
                const Kplx fromLogs = kplx(logs + " " + args);
                const Kplx fromDb = kplx("--db " + quoted(connection) + " " + args);
                ASSERT_EQ(0, fromLogs.code) << fromLogs.err;
                ASSERT_EQ(0, fromDb.code) << fromDb.err;
                EXPECT_EQ("", fromDb.err);
                json l = json::parse(fromLogs.out), d = json::parse(fromDb.out);
                EXPECT_EQ(shownConnectionOf(connection), d["database"]);
                l.erase("logs");
                d.erase("database");
                EXPECT_EQ(l, d);   // ordered: the keys in the same order too
            }
        }
    }

    static std::string shownConnectionOf(std::string connection)
    {
        const size_t pwd = connection.find("Pwd=");
        return pwd == std::string::npos ? connection : connection.substr(0, pwd) + "Pwd=***;";
    }
};

TEST_F(ReportDb, SqliteGivesTheLogsFiguresForTheWorkedOutLogs)
{
    unsigned id = 0;
    const std::string a = store("a.jsonl", withIds(kplxtest::stationALog(), id), sqlite());
    const std::string b = store("b.jsonl", withIds(kplxtest::stationBLog(), id), sqlite());
    expectSameReports(quoted(a) + " " + quoted(b), sqlite());
    // And those are the hand-worked figures (report_test.cpp), not two reports wrong alike.
    const json total = json::parse(kplx("--json --db " + quoted(sqlite())).out)["total"];
    EXPECT_EQ(8, total["meters"]);
    EXPECT_EQ(13, total["loads"]);
    EXPECT_EQ(0.375, total["firstPassYield"]);
    EXPECT_EQ(0.625, total["finalYield"]);
    EXPECT_EQ(3, total["retries"]);
    EXPECT_EQ(7.8, total["medianSeconds"]);
    EXPECT_EQ(14.0, total["p95Seconds"]);
}

TEST_F(ReportDb, SqliteGivesTheLogsFiguresForAPlantsLog)
{
    const std::string log = store("plant.jsonl", plantLog(1500), sqlite());
    expectSameReports(quoted(log), sqlite());
    const json r = json::parse(kplx("--json --by job --db " + quoted(sqlite())).out);
    EXPECT_EQ(6u, r["groups"].size()) << "no job, \"\", WO-1, \"WO-1 \", WO-2, wo-1: each its own";
    EXPECT_EQ("day", r["series"]["bin"]);
}

TEST_F(ReportDb, TheTableIsReadNeverMade)
{
    const std::string db = "Driver={SQLite3};Database=" + (dir / "plant.db").string() + ";";
    Kplx k = kplx("--db " + quoted(db));
    EXPECT_EQ(10, k.code);
    EXPECT_EQ("", k.out);
    EXPECT_NE(std::string::npos, k.err.find("cannot read table kplx_loads in the database \"" + db + "\": ")) << k.err;
    Ran tables = shell("python3 -c " +
                       quoted("import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("
                              "'SELECT COUNT(*) FROM sqlite_master').fetchone()[0])") +
                       " " + quoted((dir / "plant.db").string()));
    EXPECT_EQ("0\n", tables.out);
}

TEST_F(ReportDb, LogsOrTheDatabaseNeverBoth)
{
    const std::string log = store("plant.jsonl", plantLog(20), sqlite());
    Kplx k = kplx(quoted(log) + " --db " + quoted(sqlite()));
    EXPECT_EQ(1, k.code);
    EXPECT_NE(std::string::npos, k.err.find("not both")) << k.err;
    k = kplx("--json");
    EXPECT_EQ(1, k.code);
    EXPECT_NE(std::string::npos, k.err.find("give LOG files, or --db")) << k.err;
    // KPLX_DB stands for --db where no log is named, and a station's setting does not take a
    // report of logs elsewhere.
    k = kplx("--json", "KPLX_DB=" + quoted(sqlite()));
    ASSERT_EQ(0, k.code) << k.err;
    EXPECT_TRUE(json::parse(k.out).contains("database"));
    k = kplx(quoted(log) + " --json", "KPLX_DB=" + quoted("Driver={NoSuchDriver};Pwd=x;"));
    ASSERT_EQ(0, k.code) << k.err;
    EXPECT_TRUE(json::parse(k.out).contains("logs"));
}

// The PostgreSQL tests share one server, each with a database of its own.
class ReportPostgres : public WithPostgres<ReportDb> {
protected:
    void SetUp() override
    {
        WithPostgres::SetUp();
        if (!serverUp())
            return;
        database_ = databaseFor("report_");
        ASSERT_TRUE(server_->createDatabase(database_));
    }
    std::string postgres() const { return server_->connection(database_); }

    std::string database_;
};

TEST_F(ReportPostgres, GivesTheLogsFiguresForTheWorkedOutLogs)
{
    unsigned id = 0;
    const std::string a = store("a.jsonl", withIds(kplxtest::stationALog(), id), postgres());
    const std::string b = store("b.jsonl", withIds(kplxtest::stationBLog(), id), postgres());
    expectSameReports(quoted(a) + " " + quoted(b), postgres());
}

TEST_F(ReportPostgres, GivesTheLogsFiguresForAPlantsLog)
{
    const std::string log = store("plant.jsonl", plantLog(1500), postgres());
    expectSameReports(quoted(log), postgres());
}

TEST_F(ReportPostgres, APasswordIsNeverShown)
{
    store("plant.jsonl", plantLog(20), postgres());
    const std::string page = (dir / "report.html").string();
    Kplx k = kplx("--json --html " + quoted(page) + " --db " + quoted(postgres()));
    ASSERT_EQ(0, k.code) << k.err;
    EXPECT_EQ(std::string::npos, (k.out + k.err + readText(page)).find("pg-secret"));
    EXPECT_NE(std::string::npos, readText(page).find("Pwd=***")) << "the page names its source";
    // A server that is not there: exit 10, the reason, and still no password.
    const std::string gone = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=plant;Uid=kplx;Pwd=pg-secret;";
    k = kplx("--db " + quoted(gone));
    EXPECT_EQ(10, k.code);
    EXPECT_EQ("", k.out);
    EXPECT_NE(std::string::npos, k.err.find("cannot use the database \"" + shownConnectionOf(gone) + "\": ")) << k.err;
    EXPECT_NE(std::string::npos, k.err.find("(SQLSTATE 08")) << k.err;
    EXPECT_EQ(std::string::npos, k.err.find("pg-secret")) << k.err;
}

}  // namespace
