// kplx board's view of a plant's SQLite table, read at a fixed moment (a virtual clock): the day's
// figures beside yesterday's records, stations and slots, silence, the JSON of /api/board and the
// lines of /metrics; the day's figures against kplx report's for the same window; the board's
// queries answered from indexes; the station index made on an older table; the local day.
#include "kplx/board/board_json.h"
#include "kplx/board/board_metrics.h"
#include "kplx/board/board_sql.h"
#include "kplx/board/local_day.h"
#include "kplx/board/plant_reader.h"
#include "kplx/record/plant_db.h"
#include "kplx/report/report_sql.h"
#include "kplx/report/utc_time.h"

#include "record_support.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <sstream>

using namespace recordtest;
using namespace kplx::record;
namespace board = kplx::board;
namespace report = kplx::report;

namespace {

const char kMarkupSerial[] = "<img src=x onerror=alert(1)>";

int64_t msOf(const std::string &time)
{
    int64_t ms = 0;
    EXPECT_TRUE(report::parseRecordTime(time, ms)) << time;
    return ms;
}

// A record of one load: `attempts` attempts, the last with the record's result.
json load(const std::string &time, const std::string &station, const json &slot, const std::string &serial,
          const std::string &result, unsigned attempts = 1, const json &job = "WO-1", double seconds = 7.7)
{
    static unsigned n = 0;
    json r = record(++n, 42);
    json tries = json::array();
    for (unsigned a = 1; a <= attempts; ++a)
        tries.push_back({{"result", a < attempts ? "nak" : result}, {"message", "m"}, {"framesSent", 43}, {"seconds", 0.5}});
    r["time"] = time;
    r["station"] = station;
    r["job"] = job;
    r["slot"] = slot;
    r["serial"] = serial;
    r["result"] = result;
    r["passed"] = result == "ok";
    r["message"] = result + " at " + station;
    r["attempts"] = tries;
    r["seconds"] = seconds;
    return r;
}

// A day at four stations, read at noon: line-1 and line-2 busy, line-3 quiet since ten, line-4
// loaded nothing today. Today's loads: 7 of 6 meters, 4 ok (M-1 after a NAK and a retry), 3 failed.
std::vector<json> plantDay()
{
    return {
        load("2026-12-13T15:00:00.000Z", "line-4", "S1", "M-9", "ok"),
        load("2026-12-13T23:59:59.999Z", "line-1", "S1", "Y-1", "ok"),   // yesterday's last millisecond
        load("2026-12-14T00:00:00.000Z", "line-3", "S2", "M-8", "nak"),  // today's first
        load("2026-12-14T08:00:00.000Z", "line-1", "S1", "M-1", "nak"),
        load("2026-12-14T08:01:00.000Z", "line-1", "S1", "M-1", "ok", 2),
        load("2026-12-14T09:00:00.000Z", "line-2", "S1", "M-3", "ok", 1, "WO-2", 12.5),
        load("2026-12-14T09:30:00.000Z", "line-2", "S1", "M-1", "already-loaded"),
        load("2026-12-14T10:00:00.000Z", "line-3", "S1", "M-6", "ok"),
        load("2026-12-14T11:55:00.000Z", "line-1", "S2", "M-2", "ok"),
        load("2026-12-14T11:58:00.000Z", "line-2", "S2", kMarkupSerial, "silent", 1, "WO-2"),
        load("2026-12-14T11:59:00.000Z", "line-2", nullptr, "M-5", "not-a-meter"),
    };
}

const char kNoon[] = "2026-12-14T12:00:00.000Z";

class Board : public TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        PlantDb db;
        ASSERT_TRUE(db.open(sqlite()).ok);
        for (const json &r : plantDay()) {
            RecordRow row;
            std::string why;
            ASSERT_TRUE(rowFromRecord(r.dump(), row, why)) << why;
            ASSERT_EQ(Stored::inserted, db.store(row).how);
        }
    }

    static report::Window utcDay(const std::string &date)
    {
        report::Window day;
        day.hasSince = day.hasUntil = true;
        day.sinceMs = msOf(date + "T00:00:00.000Z");
        day.untilMs = day.sinceMs + report::kDayMs;
        return day;
    }

    board::PlantView read(const std::string &now = kNoon)
    {
        board::PlantReader reader(sqlite());
        board::PlantView view;
        std::string problem;
        EXPECT_TRUE(reader.read(msOf(now), utcDay("2026-12-14"), view, problem)) << problem;
        return view;
    }

    json boardJson(const board::PlantView &view)
    {
        board::BoardStatus status;
        status.database = "plant";
        status.silentMinutes = 10;
        return json::parse(board::boardJson(&view, status, msOf(kNoon)));
    }

    // kplx report's JSON of the same day.
    json reportOf(const std::string &by)
    {
        Ran r = shell(quoted(KPLX_PATH) + " report --json --by " + by + " --since 2026-12-14 --until 2026-12-15 --db " +
                      quoted(sqlite()));
        EXPECT_EQ(0, r.code) << r.out;
        return json::parse(r.out);
    }
};

std::vector<std::string> lastSerials(const json &slot)
{
    std::vector<std::string> serials;
    for (const json &l : slot["last"])
        serials.push_back(l["serial"].get<std::string>() + " " + l["result"].get<std::string>());
    return serials;
}

TEST_F(Board, TheDaysFiguresStationsSlotsAndSilence)
{
    const json b = boardJson(read());
    EXPECT_EQ("2026-12-14T12:00:00.000Z", b["readAt"]);
    EXPECT_EQ(nullptr, b["problem"]);
    const json &total = b["total"];
    EXPECT_EQ(7, total["loads"]) << "yesterday's records and the not-a-meter are not today's loads";
    EXPECT_EQ(4, total["ok"]);
    EXPECT_EQ(json({{"nak", 2}, {"silent", 1}}), total["failures"]);
    EXPECT_EQ(json({{"already-loaded", 1}}), total["refusals"]);
    EXPECT_EQ(6, total["meters"]);
    EXPECT_EQ(0.5, total["firstPassYield"]);
    EXPECT_EQ(4.0 / 6, total["finalYield"]);
    EXPECT_EQ(1, total["retries"]);
    EXPECT_EQ("2026-12-14T00:00:00.000Z", total["firstTime"]) << "midnight belongs to today";

    std::map<std::string, int> hours;
    for (const json &h : b["hours"])
        hours[h["start"].get<std::string>().substr(11, 2)] = h["loads"].get<int>();
    EXPECT_EQ((std::map<std::string, int>{{"00", 1}, {"08", 2}, {"09", 1}, {"10", 1}, {"11", 2}}), hours);

    ASSERT_EQ(4u, b["stations"].size());
    EXPECT_EQ(json({"line-3", "line-4"}), b["silent"]) << "line-1 loaded at 11:55, line-2 saw a cable at 11:59";
    const json &one = b["stations"][0];
    EXPECT_EQ("line-1", one["station"]);
    EXPECT_EQ("2026-12-14T11:55:00.000Z", one["lastTime"]);
    EXPECT_EQ(3, one["today"]["loads"]);
    ASSERT_EQ(2u, one["slots"].size());
    EXPECT_EQ("S1", one["slots"][0]["slot"]);
    EXPECT_EQ((std::vector<std::string>{"M-1 ok", "M-1 nak", "Y-1 ok"}), lastSerials(one["slots"][0]))
        << "a slot's last loads, newest first, yesterday's among them";
    const json &two = b["stations"][1];
    ASSERT_EQ(3u, two["slots"].size());
    EXPECT_EQ(kMarkupSerial, two["slots"][1]["last"][0]["serial"]) << "text from the table, as it is";
    EXPECT_EQ(nullptr, two["slots"][2]["slot"]) << "records without a slot come last";
    EXPECT_EQ((std::vector<std::string>{"M-5 not-a-meter"}), lastSerials(two["slots"][2]));
    EXPECT_EQ(0, b["stations"][3]["today"]["loads"]);
    EXPECT_EQ("2026-12-13T15:00:00.000Z", b["stations"][3]["lastTime"]);
}

TEST_F(Board, JobsAndStationsAreTheReportsFiguresForTheDay)
{
    const json b = boardJson(read());
    const json jobs = reportOf("job")["groups"];
    ASSERT_EQ(jobs.size(), b["jobs"].size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        json board = b["jobs"][i], report = jobs[i];
        EXPECT_EQ(report["key"], board["job"]);
        board.erase("job");
        report.erase("key");
        EXPECT_EQ(report.dump(), board.dump()) << "every figure, in the report's order";
    }
    EXPECT_EQ(0.5, b["jobs"][0]["firstPassYield"]);
    EXPECT_EQ(0.75, b["jobs"][0]["finalYield"]);

    const json stations = reportOf("station")["groups"];
    ASSERT_EQ(3u, stations.size());
    for (size_t i = 0; i < stations.size(); ++i) {
        json g = stations[i];
        EXPECT_EQ(g["key"], b["stations"][i]["station"]);
        g.erase("key");
        EXPECT_EQ(g, b["stations"][i]["today"]) << g["key"];
    }
}

TEST_F(Board, MetricsCountTheDaysLoadsByStationJobAndResult)
{
    const board::PlantView view = read();
    const std::string text = board::boardMetrics(&view, true);
    const std::regex sample(R"re(^([a-z_]+)(\{(?:[a-z_]+="(?:[^"\\\n]|\\.)*",?)*\})? (\S+)$)re");
    std::map<std::string, double> values;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# TYPE ", 0) == 0 || line.rfind("# HELP ", 0) == 0)
            continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, sample)) << line;
        values[m[1].str() + m[2].str()] = std::stod(m[3].str());
    }
    EXPECT_EQ(1, values["kplx_board_database_up"]);
    double loads = 0;
    for (const auto &[name, value] : values)
        if (name.rfind("kplx_loads_total{", 0) == 0)
            loads += value;
    EXPECT_EQ(7, loads) << text;
    EXPECT_EQ(2, (values["kplx_loads_total{station=\"line-1\",job=\"WO-1\",result=\"ok\"}"]));
    EXPECT_EQ(1, (values["kplx_loads_total{station=\"line-1\",job=\"WO-1\",result=\"nak\"}"]));
    EXPECT_EQ(1, (values["kplx_loads_total{station=\"line-2\",job=\"WO-2\",result=\"silent\"}"]));
    // 12.5 s: over the 10 s bound, under the 20 s one; the buckets count what is at or under.
    EXPECT_EQ(0, (values["kplx_load_seconds_bucket{station=\"line-2\",job=\"WO-2\",le=\"10\"}"]));
    EXPECT_EQ(1, (values["kplx_load_seconds_bucket{station=\"line-2\",job=\"WO-2\",le=\"20\"}"]));
    EXPECT_EQ(1, (values["kplx_load_seconds_count{station=\"line-2\",job=\"WO-2\"}"]));
    EXPECT_DOUBLE_EQ(12.5, (values["kplx_load_seconds_sum{station=\"line-2\",job=\"WO-2\"}"]));
    EXPECT_EQ(2, (values["kplx_load_seconds_bucket{station=\"line-1\",job=\"WO-1\",le=\"+Inf\"}"]));
    EXPECT_EQ(msOf("2026-12-14T11:59:00.000Z") / 1000.0,
              (values["kplx_station_last_record_timestamp_seconds{station=\"line-2\"}"]));
}

TEST_F(Board, AMissingTableIsTheProblemAndNotAFigure)
{
    board::PlantReader reader("Driver={SQLite3};Database=" + (dir / "other.db").string() + ";");
    board::PlantView view;
    std::string problem;
    EXPECT_FALSE(reader.read(msOf(kNoon), utcDay("2026-12-14"), view, problem));
    EXPECT_EQ(0u, problem.find("cannot read table kplx_loads in the database \"Driver={SQLite3};")) << problem;
    board::BoardStatus status;
    status.problem = problem;
    status.problemSinceMs = msOf(kNoon);
    const json b = json::parse(board::boardJson(nullptr, status, msOf(kNoon)));
    EXPECT_EQ(nullptr, b["readAt"]);
    EXPECT_EQ(nullptr, b["total"]);
    EXPECT_EQ(kNoon, b["problemSince"]);
    EXPECT_EQ(0, board::boardMetrics(nullptr, false).find("# HELP kplx_board_database_up"));
}

// SQLite's plan for each of the board's questions, through Python's sqlite3 (the same library
// the ODBC driver uses): each row of the table is reached through an index, never by a scan.
TEST_F(Board, EveryQuestionIsAnsweredFromAnIndex)
{
    const report::Window day = utcDay("2026-12-14");
    std::vector<std::pair<std::string, json>> asked;
    for (const report::Query &q : {report::recordsQuery(report::GroupBy::stationJob, day, Dialect::standard),
                                   report::metersQuery(report::GroupBy::stationJob, day, Dialect::standard),
                                   report::secondsQuery(report::GroupBy::stationJob, day, Dialect::standard)}) {
        json params = json::array();
        for (const kplx::odbc::Param &p : q.params)
            params.push_back(p.text);
        asked.emplace_back(q.sql, params);
    }
    asked.emplace_back(board::firstStationSql(Dialect::standard), json::array());
    asked.emplace_back(board::nextStationSql(Dialect::standard), json::array({"line-1"}));
    asked.emplace_back(board::firstSlotSql(Dialect::standard), json::array({"line-1"}));
    asked.emplace_back(board::nextSlotSql(Dialect::standard), json::array({"line-1", "S1"}));
    asked.emplace_back(board::lastLoadsSql(Dialect::standard, true), json::array({"line-1", "S1"}));
    asked.emplace_back(board::lastLoadsSql(Dialect::standard, false), json::array({"line-1"}));
    const std::string script = "import json, sqlite3, sys\n"
                               "c = sqlite3.connect(sys.argv[1])\n"
                               "for sql, params in json.load(open(sys.argv[2])):\n"
                               "    for row in c.execute('EXPLAIN QUERY PLAN ' + sql, params):\n"
                               "        print(row[3])\n"
                               "    print('--')\n";
    append(dir / "asked.json", json(asked).dump());
    Ran plans = shell("python3 -c " + quoted(script) + " " + quoted((dir / "plant.db").string()) + " " +
                      quoted((dir / "asked.json").string()));
    ASSERT_EQ(0, plans.code) << plans.out;
    EXPECT_EQ(std::string::npos, plans.out.find("SCAN kplx_loads")) << plans.out;
    EXPECT_NE(std::string::npos, plans.out.find("USING INDEX kplx_loads_time")) << plans.out;
    EXPECT_NE(std::string::npos, plans.out.find("kplx_loads_station_slot_time")) << plans.out;
}

TEST_F(Board, ATableMadeBeforeTheStationIndexGetsItOnce)
{
    const fs::path older = dir / "older.db";
    const std::string create = schemaStatements(Dialect::standard)[0];
    Ran made = shell("python3 -c " + quoted("import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute(sys.argv[2]); "
                                            "c.execute('CREATE INDEX kplx_loads_time ON kplx_loads (time)'); c.commit()") +
                     " " + quoted(older.string()) + " " + quoted(create));
    ASSERT_EQ(0, made.code) << made.out;
    const std::string connection = "Driver={SQLite3};Database=" + older.string() + ";";
    const auto indexes = [&] {
        return shell("python3 -c " + quoted("import sqlite3, sys; print(sorted(r[0] for r in sqlite3.connect(sys.argv[1])"
                                            ".execute(\"SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL\")))") +
                     " " + quoted(older.string()))
            .out;
    };
    for (int time = 0; time < 2; ++time) {
        PlantDb db;
        kplx::odbc::Status s = db.open(connection);
        ASSERT_TRUE(s.ok) << s.text();
        EXPECT_EQ(Stored::inserted, db.store([&] {
            RecordRow row;
            std::string why;
            rowFromRecord(load("2026-12-14T08:00:00.000Z", "line-1", "S1", "M-" + std::to_string(time), "ok").dump(), row, why);
            return row;
        }()).how);
        EXPECT_EQ("['kplx_loads_station_slot_time', 'kplx_loads_time']\n", indexes()) << "open " << time;
    }
}

// The day follows the machine's zone, daylight saving's short and long days among them.
TEST(BoardDay, FromLocalMidnightToTheNext)
{
    const char *was = std::getenv("TZ");
    const std::string before = was ? was : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const auto day = [](const char *now) {
        int64_t ms = 0;
        report::parseRecordTime(now, ms);
        const report::Window w = board::localDay(ms);
        return report::isoTime(w.sinceMs) + " " + report::isoTime(w.untilMs);
    };
    EXPECT_EQ("2026-12-13T23:00:00.000Z 2026-12-14T23:00:00.000Z", day("2026-12-14T12:00:00.000Z"));
    EXPECT_EQ("2026-12-13T23:00:00.000Z 2026-12-14T23:00:00.000Z", day("2026-12-13T23:00:00.000Z"));
    EXPECT_EQ("2026-03-28T23:00:00.000Z 2026-03-29T22:00:00.000Z", day("2026-03-29T12:00:00.000Z")) << "23 hours";
    EXPECT_EQ("2026-10-24T22:00:00.000Z 2026-10-25T23:00:00.000Z", day("2026-10-25T12:00:00.000Z")) << "25 hours";
    if (was)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
