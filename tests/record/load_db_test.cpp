// kplx load --job --log --db run as a program on simulated meters: every record in SQLite
// (through libsqliteodbc) and in a PostgreSQL server of the test's own matches its log line
// field for field, job and slot included; with the database unreachable the loads go on, the
// exit code is the loads' own, kplx says how many records wait, and the next run sends them.
#include "postgres_server.h"

#include <map>
#include <set>

using namespace recordtest;

namespace {

class LoadDb : public TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        std::string bytes(1280, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 31 + 5) ^ (i >> 8));
        append(dir / "meter.db", bytes);
        const Ran sha = shell("sha256sum " + quoted((dir / "meter.db").string()));
        ASSERT_EQ(0, sha.code);
        append(dir / "job.toml", "job = \"WO-9\"\nfile = \"meter.db\"\nraw = true\nsha256 = \"" + sha.out.substr(0, 64) +
                                     "\"\n[slots]\n\"0x11\" = \"A1\"\n\"0x12\" = \"A2\"\n");
        meters({"KP000001", "KP000002"});
    }

    // Meters at 0x11, 0x12, ... in the order given.
    void meters(const std::vector<std::string> &serials)
    {
        std::string config;
        for (const std::string &s : serials)
            config += "device meter\nserial " + s + "\n";
        fs::remove(dir / "sim.cfg");
        append(dir / "sim.cfg", config);
    }

    // kplx load with the job, the log, the database and `more`; stderr with stdout.
    Ran load(const std::string &connection, const std::string &more = "--all")
    {
        return shell("KPLX_BACKEND=sim KPLX_SIM_CONFIG=" + quoted((dir / "sim.cfg").string()) + " " + KPLX_PATH +
                     " load --job " + quoted((dir / "job.toml").string()) + " --log " + quoted(log().string()) +
                     " --db " + quoted(connection) + " " + more + " 2>&1");
    }

    fs::path log() const { return dir / "loads.jsonl"; }

    std::vector<json> logLines() const
    {
        std::vector<json> lines;
        const std::string text = readText(log());
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            lines.push_back(json::parse(text.substr(at, end - at)));
        }
        return lines;
    }

    // Each row is its log line, field for field, in the log's order.
    void expectRowsAreTheLog(const std::vector<json> &rows)
    {
        const std::vector<json> lines = logLines();
        ASSERT_EQ(lines.size(), rows.size());
        std::map<std::string, json> byId;
        for (const json &row : rows)
            byId[row["id"].get<std::string>()] = row;
        for (const json &line : lines) {
            SCOPED_TRACE(line.dump());
            ASSERT_EQ(1u, byId.count(line["id"].get<std::string>()));
            expectRowMatches(line, byId[line["id"].get<std::string>()]);
        }
    }
};

TEST_F(LoadDb, EveryRecordOfAJobLoadIsInSqliteAsTheLogHasIt)
{
    Ran r = load(sqlite());
    ASSERT_EQ(0, r.code) << r.out;
    const std::vector<json> rows = sqliteRows(dir / "plant.db");
    expectRowsAreTheLog(rows);
    std::set<std::string> slots;
    for (const json &row : rows) {
        EXPECT_EQ("WO-9", row["job"]);
        slots.insert(row["slot"].get<std::string>());
    }
    EXPECT_EQ((std::set<std::string>{"A1", "A2"}), slots);
}

TEST_F(LoadDb, AnUnreachableDatabaseLeavesTheExitCodeAndTheNextRunSendsWhatWaits)
{
    // Nothing listens on a port just freed; the password must never show.
    const std::string away = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=9;Database=plant;Uid=kplx;Pwd=hush-42;";
    Ran first = load(away);
    EXPECT_EQ(0, first.code) << first.out;
    EXPECT_NE(std::string::npos, first.out.find("--db: 2 records of this run still wait for the database")) << first.out;
    EXPECT_EQ(std::string::npos, first.out.find("hush-42")) << first.out;
    ASSERT_EQ(2u, logLines().size());

    // A job refusal is exit 9 with the database away too.
    meters({"KP000003"});
    Ran refused = shell("sed -i 's/^raw = true/raw = true\\nmeter-versions = [\"V9*\"]/' " + quoted((dir / "job.toml").string()));
    ASSERT_EQ(0, refused.code);
    Ran second = load(away);
    EXPECT_EQ(9, second.code) << second.out;
    EXPECT_NE(std::string::npos, second.out.find("1 record of this run still waits for the database")) << second.out;
    EXPECT_NE(std::string::npos, second.out.find("and the log's earlier records were not all checked")) << second.out;

    // The next run with the database there sends the earlier records before its own.
    Ran third = load(sqlite());
    EXPECT_EQ(9, third.code) << third.out;
    expectRowsAreTheLog(sqliteRows(dir / "plant.db"));
}

TEST_F(LoadDb, AStationWithTheDatabaseAwaySaysSoInItsEvents)
{
    // The station falls idle before each plug-in: the second time with a record waiting.
    fs::remove(dir / "sim.cfg");
    // KP000002 comes 2.7 s after KP000001 is loaded and pulled out.
    append(dir / "sim.cfg", "device meter\nserial KP000001\nplug-in-at 300\npull-out-at-close\ndevice meter\n"
                            "serial KP000002\nplug-in-after 1 2700\n");
    const std::string away = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=9;Database=plant;Uid=kplx;";
    Ran r = load(away, "--watch --count 2 --json-lines");
    EXPECT_EQ(0, r.code) << r.out;
    bool told = false;
    size_t mostWaiting = 0;
    for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
        end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        if (line.rfind("{", 0) != 0)
            continue;   // stderr's lines
        const json e = json::parse(line);
        told |= e["event"] == "database" && e["message"].get<std::string>().find("cannot connect") != std::string::npos;
        if (e["event"] == "idle")
            mostWaiting = std::max(mostWaiting, e["databaseWaiting"].get<size_t>());
    }
    EXPECT_TRUE(told) << r.out;
    EXPECT_EQ(1u, mostWaiting) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("--db: 2 records of this run still wait")) << r.out;
}

class LoadPostgres : public WithPostgres<LoadDb> {
protected:
    void SetUp() override
    {
        WithPostgres::SetUp();
        if (serverUp())
            ASSERT_TRUE(server_->createDatabase("plant_load"));
    }
    void TearDown() override
    {
        if (server_ != nullptr && problem_.empty())
            server_->psql("postgres", "DROP DATABASE IF EXISTS plant_load");
        LoadDb::TearDown();
    }
};

TEST_F(LoadPostgres, EveryRecordOfAJobLoadIsInPostgresqlAsTheLogHasIt)
{
    Ran r = load(server_->connection("plant_load"));
    ASSERT_EQ(0, r.code) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("pg-secret")) << r.out;
    expectRowsAreTheLog(server_->rows("plant_load"));
}

TEST_F(LoadPostgres, TheQuotaCountsOtherStationsLoadsOfTheJobInTheDatabase)
{
    // Another station's log pushed to the database: two ok loads of WO-9.
    ASSERT_EQ(0, load(server_->connection("plant_load")).code);
    fs::rename(log(), dir / "other-station.jsonl");
    Ran quota = shell("sed -i 's/^raw = true/raw = true\\nquota = 2/' " + quoted((dir / "job.toml").string()));
    ASSERT_EQ(0, quota.code);
    meters({"KP000003"});
    Ran r = load(server_->connection("plant_load"));
    EXPECT_EQ(9, r.code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("has its quota of 2 ok loads already (2 on record)")) << r.out;
    EXPECT_EQ(2u, server_->rows("plant_load").size());
}

}  // namespace
