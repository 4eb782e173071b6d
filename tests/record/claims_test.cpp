// A job's promises kept across stations, with kplx run as separate processes on simulated
// meters: a quota and reload = "refuse" held by the plant database (SQLite through its ODBC
// driver, and a PostgreSQL server of the test's own) and, without one, by the claims file
// beside a shared log; a database away fails closed; a station killed between its claim and
// its record settles the claim at its next start; a supervisor gives back a lost station's.
#include "postgres_server.h"

#include <map>
#include <set>

using namespace recordtest;

namespace {

class Claims : public WithPostgres<TempDir> {
protected:
    void SetUp() override
    {
        WithPostgres::SetUp();   // the PostgreSQL tests need it; the others only the folder
        std::string bytes(1280, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7 + 3) ^ (i >> 8));
        append(dir / "meter.db", bytes);
        const Ran sha = shell("sha256sum " + quoted((dir / "meter.db").string()));
        ASSERT_EQ(0, sha.code);
        sha_ = sha.out.substr(0, 64);
    }

    void job(const std::string &keys)
    {
        fs::remove(dir / "job.toml");
        append(dir / "job.toml", "job = \"WO-7\"\nfile = \"meter.db\"\nraw = true\nsha256 = \"" + sha_ + "\"\n" + keys);
    }

    // A station's simulated bench: its meters, and what else each line of `more` says.
    fs::path bench(const std::string &station, const std::vector<std::string> &serials, const std::string &more = "")
    {
        std::string config;
        for (const std::string &s : serials)
            config += "device meter\nserial " + s + "\n" + more;
        const fs::path p = dir / (station + ".cfg");
        fs::remove(p);
        append(p, config);
        return p;
    }

    // kplx load --job with the station's bench; `db` "" for none.
    std::string command(const std::string &station, const fs::path &bench, const std::string &db, const fs::path &log,
                        const std::string &env = "") const
    {
        return env + " KPLX_BACKEND=sim KPLX_SIM_CONFIG=" + quoted(bench.string()) + " " + KPLX_PATH + " load --job " +
               quoted((dir / "job.toml").string()) + " --station " + station + " --log " + quoted(log.string()) +
               (db.empty() ? "" : " --db " + quoted(db)) + " --all";
    }

    // The commands at once, each its output in its own file; their exit codes.
    std::vector<int> together(const std::vector<std::string> &commands)
    {
        std::string script;
        for (size_t i = 0; i < commands.size(); ++i)
            script += "(" + commands[i] + " > " + quoted((dir / ("out" + std::to_string(i))).string()) + " 2>&1; echo $? > " +
                      quoted((dir / ("rc" + std::to_string(i))).string()) + ") &\n";
        shell(script + "wait");
        std::vector<int> codes;
        for (size_t i = 0; i < commands.size(); ++i)
            codes.push_back(std::atoi(readText(dir / ("rc" + std::to_string(i))).c_str()));
        return codes;
    }

    // The records of the logs, by result.
    std::map<std::string, std::vector<json>> byResult(const std::vector<fs::path> &logs) const
    {
        std::map<std::string, std::vector<json>> out;
        for (const fs::path &log : logs) {
            const std::string text = readText(log);
            for (size_t at = 0, end; at < text.size(); at = end + 1) {
                end = text.find('\n', at);
                const json r = json::parse(text.substr(at, end - at));
                out[r["result"].get<std::string>()].push_back(r);
            }
        }
        return out;
    }

    static std::set<std::string> serialsOf(const std::vector<json> &records)
    {
        std::set<std::string> out;
        for (const json &r : records)
            out.insert(r["serial"].get<std::string>());
        return out;
    }

    std::string sqlite() const { return TempDir::sqlite() + "Timeout=100000;"; }

    std::string sha_;
};

// Two stations and eight: the quota's ok loads are made once across all of them, and under
// reload = "refuse" a meter plugged into two stations is loaded at one only.
TEST_F(Claims, StationsSharingAQuotaOnSqliteLoadExactlyItsCount)
{
    job("quota = 3\n");
    std::vector<std::string> commands;
    std::vector<fs::path> logs;
    for (const char *station : {"A", "B"}) {
        logs.push_back(dir / (std::string(station) + ".jsonl"));
        const std::string s = station;
        commands.push_back(command(s, bench(s, {"K" + s + "01", "K" + s + "02", "K" + s + "03"}), sqlite(), logs.back()));
    }
    const std::vector<int> codes = together(commands);
    auto results = byResult(logs);
    EXPECT_EQ(3u, results["ok"].size()) << readText(dir / "out0") << readText(dir / "out1");
    EXPECT_EQ(3u, results["quota-reached"].size());
    EXPECT_EQ(6u, results["ok"].size() + results["quota-reached"].size());
    for (int code : codes)
        EXPECT_TRUE(code == 0 || code == 9) << code;
    EXPECT_EQ(3u, sqliteRows(dir / "plant.db", "WHERE passed = 1").size());
}

TEST_F(Claims, EightStationsOnPostgresNeverOvershootNorLoadAMeterTwice)
{
    if (!serverUp())
        return;
    const std::string database = databaseFor("claims_");
    ASSERT_TRUE(server_->createDatabase(database));
    job("quota = 5\nreload = \"refuse\"\n");
    std::vector<std::string> commands;
    std::vector<fs::path> logs;
    for (int n = 0; n < 8; ++n) {
        const std::string s = "S" + std::to_string(n);
        logs.push_back(dir / (s + ".jsonl"));
        // Each bench has a meter of its own and one its neighbour has too.
        const std::string shared = "KS" + std::to_string(n / 2);
        commands.push_back(command(s, bench(s, {"KO" + std::to_string(n), shared}), server_->connection(database), logs.back()));
    }
    together(commands);
    auto results = byResult(logs);
    EXPECT_EQ(5u, results["ok"].size());
    EXPECT_EQ(5u, serialsOf(results["ok"]).size());   // no meter twice
    EXPECT_EQ(16u, results["ok"].size() + results["quota-reached"].size() + results["already-loaded"].size());
    const Ran rows = server_->psql(database, "SELECT COUNT(*), COUNT(DISTINCT serial) FROM kplx_loads WHERE result = 'ok'");
    EXPECT_EQ("5|5\n", rows.out);
    EXPECT_EQ("5\n", server_->psql(database, "SELECT used FROM kplx_quotas WHERE job = 'WO-7'").out);
    EXPECT_EQ("0\n", server_->psql(database, "SELECT COUNT(*) FROM kplx_claims WHERE state = 'loading'").out);
}

TEST_F(Claims, AMeterLoadedAtOneStationIsRefusedAtAnotherNamingIt)
{
    job("reload = \"refuse\"\n");
    Ran c = shell(command("C", bench("C", {"KR000001"}), sqlite(), dir / "C.jsonl") + " 2>&1");
    ASSERT_EQ(0, c.code) << c.out;
    Ran d = shell(command("D", bench("D", {"KR000001", "KR000002"}), sqlite(), dir / "D.jsonl") + " 2>&1");
    EXPECT_EQ(9, d.code) << d.out;
    EXPECT_NE(std::string::npos, d.out.find("loaded ok at station C")) << d.out;
    auto results = byResult({dir / "D.jsonl"});
    EXPECT_EQ(std::set<std::string>{"KR000002"}, serialsOf(results["ok"]));
    EXPECT_EQ(0, results["already-loaded"].at(0)["framesSent"]);
    EXPECT_EQ(2u, sqliteRows(dir / "plant.db", "WHERE passed = 1").size());
}

// Without a database, stations sharing a log keep the quota through it.
TEST_F(Claims, StationsSharingALogWithoutADatabaseKeepTheQuota)
{
    job("quota = 3\n");
    const fs::path log = dir / "shared.jsonl";
    const std::vector<int> codes = together({command("E", bench("E", {"KE01", "KE02", "KE03"}), "", log),
                                             command("F", bench("F", {"KF01", "KF02", "KF03"}), "", log)});
    auto results = byResult({log});
    EXPECT_EQ(3u, results["ok"].size()) << readText(dir / "out0") << readText(dir / "out1");
    EXPECT_EQ(3u, results["quota-reached"].size());
    EXPECT_TRUE(fs::exists(dir / "shared.jsonl.claims"));
    (void)codes;
}

// The database away: nothing is loaded (fail closed) unless the job says to count locally,
// and then every record loaded so says it.
TEST_F(Claims, ADatabaseAwayLoadsNothingUnlessTheJobSaysCountLocally)
{
    const std::string away = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=9;Database=plant;Uid=kplx;Pwd=hush-7;";
    job("quota = 10\n");
    Ran closed = shell(command("G", bench("G", {"KG01"}), away, dir / "G.jsonl") + " 2>&1");
    EXPECT_EQ(10, closed.code) << closed.out;
    EXPECT_NE(std::string::npos, closed.out.find("no meter of job WO-7 is loaded until it answers")) << closed.out;
    EXPECT_EQ(std::string::npos, closed.out.find("hush-7")) << closed.out;
    auto results = byResult({dir / "G.jsonl"});
    ASSERT_EQ(1u, results["plant-unreachable"].size()) << closed.out;
    EXPECT_EQ(0, results["plant-unreachable"][0]["framesSent"]);
    EXPECT_NE(std::string::npos, results["plant-unreachable"][0]["message"].get<std::string>().find("nothing sent"));

    job("quota = 10\noffline = \"count-locally\"\n");
    Ran local = shell(command("G", bench("G", {"KG02"}), away, dir / "G.jsonl") + " 2>&1");
    EXPECT_EQ(0, local.code) << local.out;
    results = byResult({dir / "G.jsonl"});
    ASSERT_EQ(1u, results["ok"].size());
    EXPECT_NE(std::string::npos, results["ok"][0]["message"].get<std::string>().find("counted locally")) << results["ok"][0];
}

// A station killed after its claim and before its record (at the meter's third frame) holds
// its claim until it starts again; then its log settles it, and the place is free.
TEST_F(Claims, AStationKilledBetweenClaimAndRecordSettlesAtItsNextStart)
{
    job("quota = 1\nreload = \"refuse\"\n");
    const fs::path log = dir / "H.jsonl";
    const fs::path mark = dir / "third-frame";
    const std::string kill = "KPLX_TEST_SIGNAL_AT_OPEN=9:" + mark.string() + " LD_PRELOAD=" + KPLX_MOMENT_SHIM;
    Ran killed = shell(command("H", bench("H", {"KH01"}, "signal-at 3 " + mark.string() + "\n"), sqlite(), log, kill) + " 2>&1");
    EXPECT_EQ(128 + 9, killed.code) << killed.out;   // as the shell tells a SIGKILL
    EXPECT_FALSE(fs::exists(log) && !readText(log).empty()) << "the kill came after the record";
    const Ran open = shell(std::string(KPLX_PATH) + " job claims --db " + quoted(sqlite()) + " 2>&1");
    EXPECT_NE(std::string::npos, open.out.find("KH01")) << open.out;
    EXPECT_NE(std::string::npos, open.out.find("1 loads under way")) << open.out;

    Ran again = shell(command("H", bench("H", {"KH01"}), sqlite(), log) + " 2>&1");
    EXPECT_EQ(0, again.code) << again.out;
    EXPECT_NE(std::string::npos, again.out.find("0 loaded ok, 1 given back")) << again.out;
    EXPECT_EQ(1u, byResult({log})["ok"].size());
}

// A claim whose station never comes back: a supervisor gives it back.
TEST_F(Claims, ASupervisorGivesBackTheClaimsOfAStationThatWillNotReturn)
{
    job("quota = 1\n");
    Ran first = shell(command("J", bench("J", {"KJ01"}), sqlite(), dir / "J.jsonl") + " 2>&1");   // makes the tables
    ASSERT_EQ(0, first.code) << first.out;
    ASSERT_EQ(0, shell("python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                       "c.execute(\\\"INSERT INTO kplx_claims VALUES ('c0ffee', 'WO-7', 'x', 'c0ffee', 'KL01', 'L', 'elsewhere 1', "
                       "'loading', 1, '2026-12-13T00:00:00Z')\\\"); c.execute(\\\"UPDATE kplx_quotas SET used = used + 1\\\"); "
                       "c.commit()\" " + quoted((dir / "plant.db").string()))
                     .code);
    EXPECT_EQ(1, shell(std::string(KPLX_PATH) + " job claims --db " + quoted(sqlite()) + " --release 2>&1").code);
    const Ran released = shell(std::string(KPLX_PATH) + " job claims --db " + quoted(sqlite()) + " --station L --release 2>&1");
    EXPECT_EQ(0, released.code) << released.out;
    EXPECT_NE(std::string::npos, released.out.find("1 claims of station L given back")) << released.out;
    EXPECT_EQ("1\n", shell("python3 -c \"import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("
                           "'SELECT used FROM kplx_quotas').fetchone()[0])\" " + quoted((dir / "plant.db").string()))
                         .out);
}

}  // namespace
