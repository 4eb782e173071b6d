// kplx report over two station logs whose figures are worked out by hand (report_fixture.h):
// what counts as a load and a meter, the yields, the times, the window, and each output's shape.
#include "kplx_run.h"
#include "report_fixture.h"

#include <nlohmann/json.hpp>

#include <sstream>

using namespace kplxtest;
using nlohmann::json;

namespace {

class Report : public KplxTest {
protected:
    void SetUp() override
    {
        KplxTest::SetUp();
        a = (dir / "a.jsonl").string();
        b = (dir / "b.jsonl").string();
        writeText(a, stationALog());
        writeText(b, stationBLog());
    }

    json reportJson(std::vector<std::string> args)
    {
        args.insert(args.begin(), "report");
        args.push_back("--json");
        Ran r = kplx(args);
        EXPECT_EQ(0, r.code) << r.err;
        return json::parse(r.out);
    }

    static const json &group(const json &report, const std::string &key)
    {
        for (const json &g : report["groups"])
            if (g["key"] == key)
                return g;
        static const json none;
        ADD_FAILURE() << "no group " << key;
        return none;
    }

    std::string a, b;
};

TEST_F(Report, FiguresByJobAsWorkedOutByHand)
{
    const json r = reportJson({a, b});
    ASSERT_EQ(2u, r["groups"].size());
    // WO-1: loads a1-a5, b1, b9 (a refusal, a record without serial, not-a-meter and a dry run
    // are not loads). Meters M1 M2 M3 M4; first time ok: M1, M3 (b1, before its retries at a4);
    // last load ok: M1, M3 (M2's last is b9). a4's 3 attempts are 2 retries. Ok seconds
    // 7.65 7.7 7.8 14: the median is the 2nd, p95 the 4th.
    EXPECT_EQ(json::parse(R"({"key": "WO-1", "meters": 4, "loads": 7, "ok": 4, "failed": 3, "firstPass": 2,
        "firstPassYield": 0.5, "finalOk": 2, "finalYield": 0.5, "retries": 2,
        "failures": {"end-not-confirmed": 1, "nak": 1, "unplugged": 1}, "refusals": {"already-loaded": 1},
        "medianSeconds": 7.7, "p95Seconds": 14.0,
        "firstTime": "2026-12-13T05:59:00.000Z", "lastTime": "2026-12-13T08:00:00.000Z"})"),
              group(r, "WO-1"));
    // WO-2: M1 again (another job: another meter), M6 failing twice (silent, then wrong-version,
    // which is a load that failed), M7 (failed, then loaded: finally ok), M8 (ok at its second
    // attempt: not first time); M9's quota refusal counts apart, M10's ignored port not at all.
    EXPECT_EQ(json::parse(R"({"key": "WO-2", "meters": 4, "loads": 6, "ok": 3, "failed": 3, "firstPass": 1,
        "firstPassYield": 0.25, "finalOk": 3, "finalYield": 0.75, "retries": 1,
        "failures": {"silent": 2, "wrong-version": 1}, "refusals": {"quota-reached": 1},
        "medianSeconds": 7.9, "p95Seconds": 8.1,
        "firstTime": "2026-12-13T07:00:00.000Z", "lastTime": "2026-12-13T07:12:00.000Z"})"),
              group(r, "WO-2"));
    const json &t = r["total"];
    EXPECT_EQ(8, t["meters"]);
    EXPECT_EQ(13, t["loads"]);
    EXPECT_EQ(0.375, t["firstPassYield"]);
    EXPECT_EQ(0.625, t["finalYield"]);
    EXPECT_EQ(3, t["retries"]);
    EXPECT_EQ(7.8, t["medianSeconds"]);   // 7.6 7.65 7.7 7.8 7.9 8.1 14: rank 4
    EXPECT_EQ(14.0, t["p95Seconds"]);     // rank 7
    EXPECT_EQ(json::parse(R"({"dryRun": 1, "notAMeter": 1, "ignored": 1, "noSerial": 1, "outsideWindow": 0})"),
              r["notCounted"]);
    EXPECT_EQ(19, r["records"]);
}

// The keys a script reads, in the documented order (docs/report.md).
template <typename Json>
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

TEST_F(Report, JsonHasTheDocumentedShape)
{
    Ran r = kplx({"report", a, b, "--json"});
    ASSERT_EQ(0, r.code);
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out);
    const std::vector<std::string> figures = {"meters",   "loads",         "ok",        "failed",   "firstPass",
                                              "firstPassYield", "finalOk", "finalYield", "retries",  "failures",
                                              "refusals", "medianSeconds", "p95Seconds", "firstTime", "lastTime"};
    std::vector<std::string> group = {"key"};
    group.insert(group.end(), figures.begin(), figures.end());
    EXPECT_EQ((std::vector<std::string>{"by", "since", "until", "logs", "records", "notCounted", "groups", "total", "series"}),
              keysOf(j));
    EXPECT_EQ(group, keysOf(j["groups"][0]));
    EXPECT_EQ(figures, keysOf(j["total"]));
    EXPECT_EQ((std::vector<std::string>{"path", "lines", "unreadableLines"}), keysOf(j["logs"][0]));
    EXPECT_EQ((std::vector<std::string>{"bin", "points"}), keysOf(j["series"]));
    EXPECT_EQ((std::vector<std::string>{"start", "loads", "meters", "firstPass", "firstPassYield"}),
              keysOf(j["series"]["points"][0]));
}

TEST_F(Report, LogsAreMergedByTimeWhateverTheirOrder)
{
    json ab = reportJson({a, b}), ba = reportJson({b, a});
    EXPECT_EQ(ab["groups"], ba["groups"]);
    EXPECT_EQ(ab["total"], ba["total"]);
}

TEST_F(Report, AMeterCountsInTheGroupOfItsFirstLoad)
{
    const json r = reportJson({a, b, "--by", "station"});
    // st-A: loads a1-a5; its meters are those first loaded there: M1, M2, M4 (M3 began at st-B).
    const json &stA = group(r, "st-A");
    EXPECT_EQ(5, stA["loads"]);
    EXPECT_EQ(3, stA["meters"]);
    EXPECT_EQ(1, stA["firstPass"]);
    EXPECT_EQ(1, stA["finalOk"]);
    EXPECT_EQ(2, stA["retries"]);   // M3's retries happened here
    EXPECT_EQ(7.8, stA["medianSeconds"]);
    EXPECT_EQ("2026-12-13T06:03:00.000Z", stA["lastTime"]);   // the refusal is its last record
    const json &stB = group(r, "st-B");
    EXPECT_EQ(8, stB["loads"]);
    EXPECT_EQ(5, stB["meters"]);
    EXPECT_EQ(2, stB["firstPass"]);
    EXPECT_EQ(4, stB["finalOk"]);   // M3's last load, at st-A, was ok
    EXPECT_EQ(7.65, stB["medianSeconds"]);
    // Each meter in one group: the groups add up to the total.
    EXPECT_EQ(r["total"]["meters"], stA["meters"].get<int>() + stB["meters"].get<int>());
}

TEST_F(Report, HoursAndTheChartsSeries)
{
    const json r = reportJson({a, b, "--by", "hour"});
    std::vector<std::string> keys;
    for (const json &g : r["groups"])
        keys.push_back(g["key"]);
    EXPECT_EQ((std::vector<std::string>{"2026-12-13T05", "2026-12-13T06", "2026-12-13T07", "2026-12-13T08"}), keys);
    EXPECT_EQ(3, group(r, "2026-12-13T06")["meters"]);
    const json &eight = group(r, "2026-12-13T08");
    EXPECT_EQ(1, eight["loads"]);   // M2's last load, a meter first loaded at 06
    EXPECT_EQ(0, eight["meters"]);
    EXPECT_TRUE(eight["firstPassYield"].is_null());
    EXPECT_EQ("hour", r["series"]["bin"]);
    EXPECT_EQ(json::parse(R"([
        {"start": "2026-12-13T05:00:00.000Z", "loads": 1, "meters": 1, "firstPass": 1, "firstPassYield": 1.0},
        {"start": "2026-12-13T06:00:00.000Z", "loads": 5, "meters": 3, "firstPass": 1, "firstPassYield": 0.3333333333333333},
        {"start": "2026-12-13T07:00:00.000Z", "loads": 6, "meters": 4, "firstPass": 1, "firstPassYield": 0.25},
        {"start": "2026-12-13T08:00:00.000Z", "loads": 1, "meters": 0, "firstPass": 0, "firstPassYield": null}])"),
              r["series"]["points"]);
    EXPECT_EQ("2026-12-13", reportJson({a, b, "--by", "day"})["groups"][0]["key"]);
}

TEST_F(Report, SinceIncludedUntilNot)
{
    const json r = reportJson({a, b, "--since", "2026-12-13T06:00", "--until", "2026-12-13T07"});
    ASSERT_EQ(1u, r["groups"].size());
    const json &wo1 = r["groups"][0];
    EXPECT_EQ("WO-1", wo1["key"]);
    EXPECT_EQ(5, wo1["loads"]);
    // Within the window M3's first load is its retried one.
    EXPECT_EQ(1, wo1["firstPass"]);
    EXPECT_EQ(10, r["notCounted"]["outsideWindow"]);   // all of b.jsonl, 07:00:00.000 included
    EXPECT_EQ("2026-12-13T06:00:00.000Z", r["since"]);
}

TEST_F(Report, WindowMistakesAreUsageErrors)
{
    Ran r = kplx({"report", a, "--since", "2026-12-14", "--until", "2026-12-14"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("is not after --since")) << r.err;
    r = kplx({"report", a, "--since", "2026-12-13T06:00+01:00"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("in UTC")) << r.err;
    r = kplx({"report", a, "--until", "2026-02-30"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("", r.out);
    r = kplx({"report", a, "--by", "week"});
    EXPECT_EQ(1, r.code);
}

TEST_F(Report, LinesThatAreNotRecordsAreNamedNotFatal)
{
    Ran r = kplx({"report", a, "--json"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("a.jsonl: 1 line is not a record and not counted (the first, line 5: not JSON)"))
        << r.err;
    EXPECT_EQ(1, json::parse(r.out)["logs"][0]["unreadableLines"]);
    // A record from a later kplx says so.
    writeText(a, recordLine({"06:00:00.000", "st-A", "WO-1", "A1", "M1", "ok", 1, 7.7}) +
                     "{\"schema\":2,\"time\":\"2026-12-13T06:00:01.000Z\",\"result\":\"ok\"}\n");
    r = kplx({"report", a});
    EXPECT_NE(std::string::npos, r.err.find("line 2: its schema is 2; this kplx reads schema 1")) << r.err;
}

TEST_F(Report, ALogOutOfTimeOrderIsSaid)
{
    writeText(a, recordLine({"06:00:00.000", "st-A", "WO-1", "A1", "M1", "ok", 1, 7.7}) +
                     recordLine({"05:58:30.000", "st-A", "WO-1", "A1", "M2", "ok", 1, 7.7}) +
                     recordLine({"05:59:59.000", "st-A", "WO-1", "A1", "M3", "ok", 1, 7.7}));
    Ran r = kplx({"report", a});
    EXPECT_EQ(0, r.code);
    EXPECT_NE(std::string::npos, r.err.find("a.jsonl: line 2 is more than a minute earlier")) << r.err;
    writeText(a, recordLine({"06:00:00.000", "st-A", "WO-1", "A1", "M1", "ok", 1, 7.7}) +
                     recordLine({"05:59:30.000", "st-A", "WO-1", "A1", "M2", "ok", 1, 7.7}));   // within a minute
    EXPECT_EQ("", kplx({"report", a}).err);
}

TEST_F(Report, LogsThatCannotBeReadStopIt)
{
    Ran r = kplx({"report", a, (dir / "absent.jsonl").string()});
    EXPECT_EQ(2, r.code);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("absent.jsonl")) << r.err;
    r = kplx({"report", dir.string()});
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.err.find("is a directory")) << r.err;
    r = kplx({"report", a, b, a});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("is given twice")) << r.err;
}

// The same log under another spelling of its path, or a record copied into a second log, is
// the same loads: each record counts once, by its id.
TEST_F(Report, ALogGivenUnderTwoPathsCountsOnce)
{
    const json once = reportJson({a, b});
    const json twice = reportJson({a, (dir / "." / "a.jsonl").string(), b});
    EXPECT_EQ(once["groups"], twice["groups"]);
    EXPECT_EQ(once["total"], twice["total"]);
    EXPECT_EQ(3u, twice["logs"].size());
}

// The fields of one CSV line (RFC 4180: quoted fields, doubled quotes).
std::vector<std::string> csvFields(const std::string &line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += '"', ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

TEST_F(Report, CsvHasARowPerGroupAndAColumnPerFailure)
{
    writeText(dir / "c.jsonl", recordLine({"09:00:00.000", "st-C", std::string("WO,\"3\""), "C1", "M1", "ok", 1, 7.7}));
    Ran r = kplx({"report", a, b, (dir / "c.jsonl").string(), "--csv"});
    ASSERT_EQ(0, r.code) << r.err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ('\r', line.back()) << "CRLF line ends";
        line.pop_back();
        rows.push_back(csvFields(line));
    }
    ASSERT_EQ(5u, rows.size());   // heading, WO,"3", WO-1, WO-2, total
    const std::vector<std::string> heading = rows[0];
    EXPECT_EQ("row", heading[0]);
    EXPECT_EQ("job", heading[1]);
    for (const auto &row : rows)
        EXPECT_EQ(heading.size(), row.size());
    const auto column = [&](const std::string &name) {
        return static_cast<size_t>(std::find(heading.begin(), heading.end(), name) - heading.begin());
    };
    ASSERT_LT(column("failed:wrong-version"), heading.size());
    ASSERT_LT(column("refused:already-loaded"), heading.size());
    EXPECT_EQ("WO,\"3\"", rows[1][1]);   // quoted and read back whole
    EXPECT_EQ("WO-1", rows[2][1]);
    EXPECT_EQ("0.5000", rows[2][column("first_pass_yield")]);
    EXPECT_EQ("1", rows[2][column("failed:nak")]);
    EXPECT_EQ("0", rows[3][column("failed:nak")]);
    EXPECT_EQ("7.700", rows[2][column("median_seconds")]);
    EXPECT_EQ("2026-12-13T05:59:00.000Z", rows[2][column("first_time")]);
    EXPECT_EQ("total", rows[4][0]);
    EXPECT_EQ("14", rows[4][column("loads")]);
}

TEST_F(Report, TableFitsAHundredColumns)
{
    writeText(dir / "c.jsonl",
              recordLine({"09:00:00.000", "st-C", std::string("WO-2026-12-line-3-lot-0042-rework-b"), "C1", "M1", "ok", 1, 7.7}));
    Ran r = kplx({"report", a, b, (dir / "c.jsonl").string()});
    ASSERT_EQ(0, r.code) << r.err;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        EXPECT_LE(line.size(), 100u) << line;
    EXPECT_NE(std::string::npos, r.out.find("\nWO-1 ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\n  failed 3: end-not-confirmed 1, nak 1, unplugged 1; refused: already-loaded 1\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("~ ")) << "a long job's name is cut and says so";
    EXPECT_NE(std::string::npos, r.out.find("\n(all) ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\nnot counted: dry run 1, not-a-meter 1, ignored 1, no serial 1\n")) << r.out;
}

TEST_F(Report, ShortGroupNamesLeaveTheTotalsRowItsWholeName)
{
    // Slots named A1, B1: the column is as wide as "(all)", not cut to "(al~".
    writeText(dir / "c.jsonl", recordLine({"09:00:00.000", "st-C", std::string("WO-1"), "A1", "M1", "ok", 1, 7.7}) +
                                   recordLine({"09:01:00.000", "st-C", std::string("WO-1"), "B1", "M2", "ok", 1, 7.7}));
    Ran r = kplx({"report", "--by", "slot", (dir / "c.jsonl").string()});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\n(all)  ")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("~")) << r.out;
}

// A log's text never reaches the terminal raw: a station's or a result's name with ESC
// sequences (clear the screen, ring the bell) is shown in kplx's shown form.
TEST_F(Report, TableShowsControlCharactersOfALogsText)
{
    writeText(a, recordLine({"09:00:00.000", "st\x1b[2J\x07", "WO-1", "A1", "M1", "nak\x1b[31m", 1, 0.5}));
    Ran r = kplx({"report", "--by", "station", a});
    ASSERT_EQ(0, r.code) << r.err;
    for (char c : r.out)
        ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\nst\\x1B[2J\\x07 ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("failed 1: nak\\x1B[31m 1")) << r.out;
}

TEST_F(Report, NoLoadsIsAReportToo)
{
    writeText(a, recordLine({"06:06:00.000", "st-A", "WO-1", "A1", "M5", "would-load", 0, 0.3, true}));
    Ran r = kplx({"report", a});
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("kplx report by job: no loads\nnot counted: dry run 1\n", r.out);
    const json j = reportJson({a});
    EXPECT_TRUE(j["total"]["firstPassYield"].is_null());
    EXPECT_TRUE(j["total"]["medianSeconds"].is_null());
    EXPECT_TRUE(j["groups"].empty());
}

}  // namespace
