// kplx station check and kplx station run through the simulator: the database file kept from
// other eyes, a station file that is not good refused line by line with nothing loaded, its
// paths taken beside it, and a run that is kplx load --watch's with the same options.
#include "load_fixture.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <csignal>
#include <regex>

using namespace kplxtest;
using nlohmann::json;

namespace {

constexpr char kStationSampleSha256[] = "708e601afa85efb967fc3be90b557a04d1d41c9bee93bc0fb4051fd1103c79e7";
constexpr char kStationFileKeys[] = "(a station file has station, job, log, database, database-file, latency, retries, listen, token-file)";

class StationFile : public Load {
protected:
    void SetUp() override
    {
        Load::SetUp();
        for (const char *folder : {"jobs", "stations", "elsewhere"})
            fs::create_directories(dir / folder);
        job("");
        // kplx runs from another folder: a relative path that is not the station file's misses.
        inChild = [d = dir / "elsewhere"] {
            if (chdir(d.c_str()) != 0)
                _exit(126);
        };
        config(meter("KP000001"));
    }

    void job(const std::string &more)
    {
        writeText(dir / "jobs" / "wo.toml",
                  "job = \"WO-7\"\nfile = \"../packed.exe\"\nsha256 = \"" + std::string(kStationSampleSha256) + "\"\n" + more);
    }

    std::string station(const std::string &text)
    {
        writeText(dir / "stations" / "line-3.toml", text);
        return (dir / "stations" / "line-3.toml").string();
    }

    std::string databaseFile(const std::string &connection, mode_t mode)
    {
        const fs::path path = dir / "stations" / "plant.conn";
        writeText(path, connection + "\n");
        EXPECT_EQ(0, chmod(path.c_str(), mode));
        return path.string();
    }

    // kplx stopped with SIGTERM once its station is idle after its one load.
    Ran stoppedWhenIdle(const std::vector<std::string> &args, const std::string &tag)
    {
        const pid_t pid = start(args, tag);
        const std::string idle = "station: waiting for meters (Ctrl-C to stop); 1 loaded, 0 failed\n";
        for (int i = 0; i < 3000 && readText(dir / (tag + ".out")).find(idle) == std::string::npos; ++i)
            usleep(10000);
        kill(pid, SIGTERM);
        return finish(pid, tag);
    }
};

TEST_F(StationFile, DatabaseFileOthersMayReachIsRefusedSayingWhyAndNeverShown)
{
    const std::string path = station("job = \"../jobs/wo.toml\"\nlog = \"line-3.jsonl\"\ndatabase-file = \"plant.conn\"\n");
    const std::string connection = "Driver={SQLite3};Database=" + (dir / "plant.db").string() + ";Pwd=hunter2;";
    const std::vector<std::pair<mode_t, std::string>> cases = {
        {0644, "may be read by its group and others (mode 0644)"},
        {0604, "may be read by others (mode 0604)"},
        {0620, "is open to its group (mode 0620)"},
    };
    for (const auto &[mode, said] : cases) {
        const std::string file = databaseFile(connection, mode);
        Ran r = kplx({"station", "check", path});
        EXPECT_EQ(2, r.code);
        EXPECT_EQ("kplx: " + path + ":3: database-file: " + file + " " + said +
                      ": a file holding a connection's password must be readable by its owner only (chmod 600 " + file + ")\n",
                  r.err);
        EXPECT_EQ("", r.out);
    }
    // The station does not start on it either.
    Ran run = kplx({"station", "run", path});
    EXPECT_EQ(2, run.code);
    EXPECT_TRUE(contains(run.err, "(chmod 600 " + dir.string() + "/stations/plant.conn); nothing loaded\n")) << run.err;
    EXPECT_EQ(0u, databaseFrames("KP000001"));

    fs::remove(dir / "stations" / "plant.conn");
    fs::create_directory(dir / "stations" / "plant.conn");
    EXPECT_TRUE(contains(kplx({"station", "check", path}).err, "plant.conn is a directory, not a regular file")) << path;
    fs::remove(dir / "stations" / "plant.conn");

    databaseFile(connection, 0600);
    Ran good = kplx({"station", "check", path});
    EXPECT_EQ(0, good.code) << good.err;
    EXPECT_EQ(0u, good.out.find("station file " + path + " is good\n")) << good.out;
    EXPECT_TRUE(contains(good.out, "  log             " + dir.string() + "/stations/line-3.jsonl\n")) << good.out;
    EXPECT_TRUE(contains(good.out, ";Pwd=***; (from " + dir.string() + "/stations/plant.conn, readable by its owner only)\n"))
        << good.out;
    EXPECT_TRUE(contains(good.out, "\njob WO-7 (" + dir.string() + "/stations/../jobs/wo.toml) is good\n")) << good.out;
    EXPECT_FALSE(contains(good.out + good.err, "hunter2"));
}

TEST_F(StationFile, FileThatIsNotGoodIsRefusedLineByLineAndNothingIsLoaded)
{
    const std::string path = station("job = \"../jobs/wo.toml\"\nlog = \"line-3.jsonl\"\ndatabase = \"DSN=plant\"\n"
                                     "listen = \":8080\"\ndatabase_file = \"plant.conn\"\ndatabase-file = \"plant.conn\"\nport = 8080\n");
    const std::string said = "kplx: " + path + ":4: listen :8080: not ADDRESS:PORT (for example 127.0.0.1:8080)\n" + "kplx: " + path +
                             ":5: unknown key \"database_file\" (did you mean database-file?)\n" + "kplx: " + path +
                             ":6: database and database-file are both given (lines 3 and 6): give the connection in one place\n" +
                             "kplx: " + path + ":7: unknown key \"port\" " + kStationFileKeys;
    Ran check = kplx({"station", "check", path});
    EXPECT_EQ(2, check.code);
    EXPECT_EQ(said + "\n", check.err);
    Ran run = kplx({"station", "run", path});
    EXPECT_EQ(2, run.code);
    EXPECT_EQ(said + "; nothing loaded\n", run.err);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(0u, databaseFrames("KP000001"));

    // A setting the job makes too is refused as on kplx load's command line, naming both places.
    job("latency = 2\n");
    station("job = \"../jobs/wo.toml\"\nlog = \"line-3.jsonl\"\nlatency = 4\n");
    check = kplx({"station", "check", path});
    EXPECT_EQ(2, check.code);
    EXPECT_EQ("kplx: " + path + ":3: latency is set here and by the job (" + dir.string() +
                  "/stations/../jobs/wo.toml:4: latency); give it in one place\n",
              check.err);
    // And a job that is not good is the job's fault, said as kplx job check says it.
    job("retry = 1\n");
    check = kplx({"station", "check", path});
    EXPECT_EQ(2, check.code);
    EXPECT_EQ("kplx: " + dir.string() + "/stations/../jobs/wo.toml:4: unknown key \"retry\" (did you mean retries?)\n", check.err);
}

// A run's output with what a run measures masked: the seconds, and the progress lines, which
// depend on when the station looks.
std::string stationMasked(const std::string &text)
{
    const std::string out = std::regex_replace(text, std::regex(R"(, [0-9]+\.[0-9] s\b)"), ", #.# s");
    return std::regex_replace(out, std::regex(R"(\S+ \S+ at \S+: +[0-9]+% \([0-9]+ of [0-9]+ blocks\)\n)"), "");
}

json stationRecordMasked(json record)
{
    for (const char *measured : {"id", "time", "seconds"})
        record.erase(measured);
    for (json &attempt : record["attempts"])
        attempt.erase("seconds");
    return record;
}

TEST_F(StationFile, RunIsTheStationOfLoadWatchWithTheSameOptions)
{
    const std::string connection = "Driver={SQLite3};Database=" + (dir / "plant.db").string() + ";Pwd=hunter2;";
    databaseFile(connection, 0600);
    const std::string path = station("station = \"line-3\"\njob = \"../jobs/wo.toml\"\nlog = \"line-3.jsonl\"\n"
                                     "database-file = \"plant.conn\"\nlatency = 4\nretries = 1\n");
    const fs::path loadLog = dir / "load.jsonl";
    Ran load = stoppedWhenIdle({"load", "--watch", "--job", (dir / "stations" / "../jobs/wo.toml").string(), "--log", loadLog.string(),
                                "--db", connection, "--station", "line-3", "--latency", "4", "--retries", "1"},
                               "load");
    Ran run = stoppedWhenIdle({"station", "run", path}, "station");
    EXPECT_EQ(0, load.code) << load.err;
    EXPECT_EQ(load.code, run.code);
    EXPECT_EQ(stationMasked(load.out), stationMasked(run.out));
    EXPECT_EQ(load.err, run.err);
    EXPECT_TRUE(contains(run.out, "PASS KP000001 at 0x11: loaded 70085 bytes")) << run.out;
    EXPECT_FALSE(contains(run.err, "hunter2")) << run.err;

    // The log beside the station file, not in the folder kplx ran in; the same record.
    const std::vector<json> loaded = logLines(loadLog), ran = logLines(dir / "stations" / "line-3.jsonl");
    ASSERT_EQ(1u, loaded.size());
    ASSERT_EQ(1u, ran.size());
    EXPECT_EQ(stationRecordMasked(loaded[0]), stationRecordMasked(ran[0]));
    EXPECT_EQ(4, ran[0]["latencyMs"]);
    EXPECT_EQ("line-3", ran[0]["station"]);
}

}  // namespace
