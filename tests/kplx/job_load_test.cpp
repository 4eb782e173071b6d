// kplx load --job through the simulator backend and through libftdi1 on emulated FT232R
// bridges: the job's file refused by its hash before anything is opened, options given twice,
// --db without --log, slots (a meter elsewhere ignored, a meter in a slot named so in its line
// and record), meter versions, the reload rule and the quota (exit 9, nothing sent).
#include "load_fixture.h"
#ifdef KPLX_EMULATOR
#include "libftdi_fixture.h"
#endif

#include <nlohmann/json.hpp>

#include <map>

using namespace kplxtest;
using nlohmann::json;

namespace {

constexpr char kSampleSha256[] = "708e601afa85efb967fc3be90b557a04d1d41c9bee93bc0fb4051fd1103c79e7";

// A job for the packed sample beside it; `more` adds keys, then tables.
std::string jobText(const std::string &more, const std::string &sha256 = kSampleSha256)
{
    return "job = \"WO-7\"\nfile = \"packed.exe\"\nsha256 = \"" + sha256 + "\"\n" + more;
}

template <typename Base>
class JobLoadOn : public Base {
protected:
    std::string job(const std::string &more, const std::string &sha256 = kSampleSha256)
    {
        const fs::path path = this->dir / "job.toml";
        writeText(path, jobText(more, sha256));
        return path.string();
    }
};

using JobLoad = JobLoadOn<Load>;

// --- the job's file and the command line -------------------------------------------------

TEST_F(JobLoad, AFileWhoseDatabaseIsNotTheJobsIsRefusedBeforeAnyDeviceIsOpened)
{
    config(meter("KP000001"));
    const std::string other(64, 'a');
    Ran r = kplx({"load", "--job", job("", other), "--log", (dir / "l.jsonl").string()});
    EXPECT_EQ(2, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(kSampleSha256)) << r.err;   // both hashes named
    EXPECT_NE(std::string::npos, r.err.find(other)) << r.err;
    EXPECT_TRUE(frameLog(dir / "KP000001.frames").empty());              // not even VERSION
    EXPECT_EQ("", readText(dir / "KP000001.calls"));                     // never opened
    EXPECT_EQ("", readText(dir / "l.jsonl"));
}

TEST_F(JobLoad, AnOptionTheJobSetsGivenOnTheCommandLineTooIsAUsageError)
{
    config(meter("KP000001"));
    const std::string path = job("latency = 4\nretries = 1\n[slots]\n\"0x11\" = \"A1\"\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--latency", "2"}, "--latency is given on the command line and set by the job"},
        {{"--retries", "0"}, "--retries is given on the command line and set by the job"},
        {{"-p", "0x11"}, "--port is given on the command line and set by the job"},
        {{packed}, "FILE is given on the command line and set by the job"},
    };
    for (const auto &[extra, said] : cases) {
        std::vector<std::string> args = {"load", "--job", path};
        args.insert(args.end(), extra.begin(), extra.end());
        Ran r = kplx(args);
        SCOPED_TRACE(extra.front());
        EXPECT_EQ(1, r.code);
        EXPECT_NE(std::string::npos, r.err.find(said)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("job.toml:")) << r.err;   // where the job sets it
    }
    EXPECT_TRUE(frameLog(dir / "KP000001.frames").empty());
}

TEST_F(JobLoad, DatabaseWithoutALogIsAUsageErrorWhetherGivenOrFromTheEnvironment)
{
    config(meter("KP000001"));
    Ran given = kplx({"load", "--db", "Driver={SQLite3};Database=" + (dir / "p.db").string(), packed});
    EXPECT_EQ(1, given.code);
    EXPECT_NE(std::string::npos, given.err.find("--db needs --log")) << given.err;
    environment = {{"KPLX_DB", "DSN=plant"}};
    Ran fromEnvironment = kplx({"load", "--json", packed});
    EXPECT_EQ(1, fromEnvironment.code);
    EXPECT_EQ(1, json::parse(fromEnvironment.out)["exitCode"]) << fromEnvironment.out;
    EXPECT_EQ(0u, databaseFrames("KP000001"));
    EXPECT_FALSE(fs::exists(dir / "p.db"));
}

// --- slots -----------------------------------------------------------------------------------

TEST_F(JobLoad, OnlyTheSlotsPortsAreLoadedAndEveryOtherPortIsIgnoredNotFailed)
{
    config(meter("KP000101", "port 1-2.1\n") + meter("KP000104", "port 1-2.4\n"));
    const fs::path log = dir / "l.jsonl";
    Ran r = kplx({"load", "--job", job("[slots]\n\"0x121\" = \"A1\"\n\"0x122\" = \"A2\"\n"), "--log", log.string()});
    EXPECT_EQ(0, r.code) << r.err;   // the empty slot A2 and the ignored port are no failure
    EXPECT_NE(std::string::npos, r.out.find("PASS A1 KP000101 at 0x121: loaded 70085 bytes")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("SKIP KP000104 at 0x124: port 0x124 is none of job WO-7's slots: ignored"))
        << r.out;
    EXPECT_EQ(0u, databaseFrames("KP000104"));
    EXPECT_EQ("", readText(dir / "KP000104.calls"));   // not even opened
    const std::vector<json> lines = logLines(log);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("A1", lines[0]["slot"]);
    EXPECT_EQ("WO-7", lines[0]["job"]);
    EXPECT_EQ("ok", lines[0]["result"]);
}

TEST_F(JobLoad, EventsNameTheSlotAndTheJob)
{
    config(meter("KP000101", "port 1-2.1\n") + meter("KP000104", "port 1-2.4\n"));
    Ran r = kplx({"load", "--json-lines", "--job", job("[slots]\n\"0x121\" = \"A1\"\n")});
    EXPECT_EQ(0, r.code) << r.err;
    std::map<std::string, json> last;
    for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
        end = r.out.find('\n', at);
        const json e = json::parse(r.out.substr(at, end - at));
        last[e["event"]] = e;
    }
    EXPECT_EQ("WO-7", last["start"]["job"]);
    EXPECT_EQ("A1", last["loading"]["slot"]);
    EXPECT_EQ("WO-7", last["loading"]["job"]);
    EXPECT_EQ(nullptr, last["skipped"]["slot"]);
    EXPECT_EQ("KP000104", last["skipped"]["serial"]);
    EXPECT_EQ("A1", last["result"]["record"]["slot"]);
}

TEST_F(JobLoad, ADeviceRefusedInASlotIsNamedByItsSlotInItsLineAndItsRecord)
{
    // Refused as the meters are chosen, before any job of theirs: not a meter, and unreadable.
    config(meter("KP000101", "port 1-2.1\n") + meter("KP000102", "port 1-2.2\ncbus4 3\n") +
           meter("KP000103", "port 1-2.3\neeprom-fail\n"));
    const fs::path log = dir / "l.jsonl";
    Ran r = kplx({"load", "--job", job("[slots]\n\"0x121\" = \"A1\"\n\"0x122\" = \"A2\"\n\"0x123\" = \"A3\"\n"), "--log",
                  log.string()});
    EXPECT_EQ(8, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("FAIL A2 KP000102 at 0x122: not a meter")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("FAIL A3 KP000103 at 0x123: could not be checked")) << r.out;
    std::map<std::string, std::string> slotOf;
    for (const json &line : logLines(log))
        slotOf[line["serial"]] = line["slot"].get<std::string>() + " " + line["result"].get<std::string>();
    EXPECT_EQ((std::map<std::string, std::string>{{"KP000101", "A1 ok"}, {"KP000102", "A2 not-a-meter"},
                                                  {"KP000103", "A3 unchecked"}}),
              slotOf);
}

// --- what the job refuses: exit 9, nothing sent ---------------------------------------------

TEST_F(JobLoad, AMeterOfAVersionTheJobDoesNotListIsLeftUnloadedEvenWithoutALog)
{
    config(meter("KP000001", "version KPLX Meter V1.00\n"));
    Ran r = kplx({"load", "--json", "--job", job("meter-versions = [\"KPLX Meter V2.*\"]\n")});
    EXPECT_EQ(9, r.code) << r.err;
    EXPECT_EQ(0u, databaseFrames("KP000001"));
    EXPECT_EQ(1u, frameLog(dir / "KP000001.frames").size());   // VERSION, and nothing else
    const json record = json::parse(r.out)["meters"][0];
    EXPECT_EQ("wrong-version", record["result"]);
    EXPECT_EQ("KPLX Meter V1.00", record["meterVersion"]);
    EXPECT_EQ(9, record["exitCode"]);
    EXPECT_EQ(0, record["framesSent"]);
}

TEST_F(JobLoad, SeveralMetersOneRefusedByTheJobIsExitNineAndAnotherFailureMakesItEight)
{
    config(meter("KP000001") + meter("KP000002", "version KPLX Meter V1.00\n"));
    const std::string path = job("meter-versions = [\"KPLX Meter V2.*\"]\n");
    Ran refused = kplx({"load", "--all", "--job", path});
    EXPECT_EQ(9, refused.code) << refused.out;
    EXPECT_EQ(1u, databaseFrames("KP000001"));
    EXPECT_EQ(0u, databaseFrames("KP000002"));

    config(meter("KP000001", "nak-at 3\n") + meter("KP000002", "version KPLX Meter V1.00\n"));
    Ran both = kplx({"load", "--all", "--job", path});
    EXPECT_EQ(8, both.code) << both.out;
}

TEST_F(JobLoad, AReloadRefusedCountsTheLogAtTheStartAndThisRunsOwnLoads)
{
    // KP000001 comes back after its load: the second plug-in is refused; a second run refuses
    // it from the log alone, while a meter of another job's record is loaded.
    config(meter("KP000001", "plug-in-at 200\npull-out-at-close\nplug-in-at 1000\n"));
    const fs::path log = dir / "l.jsonl";
    const std::string path = job("reload = \"refuse\"\n");
    Ran station = kplx({"load", "--watch", "--count", "1", "--log", log.string(), "--job", path});
    EXPECT_EQ(0, station.code) << station.err;
    // --count stops after the one load, so the second plug-in comes in a run of its own.
    config(meter("KP000001"));
    Ran again = kplx({"load", "--log", log.string(), "--job", path});
    EXPECT_EQ(9, again.code) << again.out;
    EXPECT_NE(std::string::npos, again.out.find("FAIL KP000001 at 0x11: loaded already for job WO-7: not loaded again"))
        << again.out;
    EXPECT_EQ(0u, databaseFrames("KP000001"));   // this run's frames: VERSION alone
    const std::vector<json> lines = logLines(log);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("already-loaded", lines[1]["result"]);
    EXPECT_EQ(0, lines[1]["framesSent"]);
}

TEST_F(JobLoad, InAStationASecondPlugInOfAMeterLoadedIsRefusedAndTheMeterStaysLoaded)
{
    // Each meter is pulled out as its port is closed; KP000002 comes after KP000001's refusal.
    config(meter("KP000001", "plug-in-at 200\npull-out-at-close\nplug-in-at 1000\npull-out-at-close\n") +
           meter("KP000002", "plug-in-after 1 1000\n"));
    const fs::path log = dir / "l.jsonl";
    Ran r = kplx({"load", "--watch", "--count", "2", "--log", log.string(), "--job", job("reload = \"refuse\"\n")});
    EXPECT_EQ(9, r.code) << r.err;   // the one failure is the job's refusal
    EXPECT_EQ(1u, databaseFrames("KP000001"));
    EXPECT_EQ(1u, databaseFrames("KP000002"));
    std::vector<std::string> results;
    for (const json &line : logLines(log))
        results.push_back(line["serial"].get<std::string>() + " " + line["result"].get<std::string>());
    EXPECT_EQ((std::vector<std::string>{"KP000001 ok", "KP000001 already-loaded", "KP000002 ok"}), results);
    // Loaded, then refused a reload: the summary counts it loaded.
    EXPECT_NE(std::string::npos, r.out.find("3 plug-ins, 2 loads, 1 failed; 2 meters loaded\n")) << r.out;
}

TEST_F(JobLoad, TheQuotaStopsTheStationAndAQuotaReachedAtTheStartOpensNothing)
{
    // An earlier ok load of the job counts towards it; one of another job does not.
    const fs::path log = dir / "l.jsonl";
    const std::string path = job("quota = 3\n");
    writeText(dir / "other.toml", "job = \"WO-6\"\nfile = \"packed.exe\"\nsha256 = \"" + std::string(kSampleSha256) + "\"\n");
    config(meter("KP000009"));
    ASSERT_EQ(0, kplx({"load", "--log", log.string(), "--job", path}).code);
    ASSERT_EQ(0, kplx({"load", "--log", log.string(), "--job", (dir / "other.toml").string()}).code);
    // One after another, each once the last is loaded and pulled out: KP000003 comes once the
    // quota is reached. KP000004 comes only should the station not stop.
    config(meter("KP000001", "plug-in-at 200\npull-out-at-close\n") +
           meter("KP000002", "plug-in-after 1 1000\npull-out-at-close\n") + meter("KP000003", "plug-in-after 2 1000\n") +
           meter("KP000004", "plug-in-at 90000\n"));
    Ran r = kplx({"load", "--watch", "--log", log.string(), "--job", path});
    EXPECT_EQ(0, r.code) << r.err;   // stopped by the quota, every load ok
    EXPECT_NE(std::string::npos, r.out.find("station: job WO-7 has its quota of 3 ok loads: stopping")) << r.out;
    EXPECT_EQ(1u, databaseFrames("KP000001"));
    EXPECT_EQ(1u, databaseFrames("KP000002"));
    EXPECT_EQ(0u, databaseFrames("KP000003"));

    Ran after = kplx({"load", "--watch", "--log", log.string(), "--job", path});
    EXPECT_EQ(9, after.code) << after.out;
    EXPECT_NE(std::string::npos, after.err.find("job WO-7 has its quota of 3 ok loads already (3 on record)")) << after.err;
    EXPECT_EQ(0u, databaseFrames("KP000003"));
}

TEST_F(JobLoad, MetersBeyondTheQuotaInOneBatchAreRefusedQuotaReached)
{
    config(meter("KP000001") + meter("KP000002") + meter("KP000003"));
    Ran r = kplx({"load", "--all", "--json", "--job", job("quota = 2\n")});
    EXPECT_EQ(9, r.code) << r.err;
    std::map<std::string, int> results;
    const json document = json::parse(r.out);
    for (const json &m : document["meters"])
        results[m["result"]] += 1;
    EXPECT_EQ((std::map<std::string, int>{{"ok", 2}, {"quota-reached", 1}}), results);
    EXPECT_EQ(2u, databaseFrames("KP000001") + databaseFrames("KP000002") + databaseFrames("KP000003"));
}

// --- through libftdi1 on emulated FT232R bridges ------------------------------------------------
#ifdef KPLX_EMULATOR

using JobLoadUsb = JobLoadOn<Libftdi>;

TEST_F(JobLoadUsb, SlotsVersionsAndAnIgnoredPortOnRealBridges)
{
    config(meter("KP000101", "port 1-1\n") + meter("KP000102", "port 1-2\nversion KPLX Meter V1.00\n") +
           meter("KP000103", "port 1-3\n"));
    const fs::path log = dir / "l.jsonl";
    Ran r = kplx({"load", "--job",
                  job("meter-versions = [\"KPLX Meter V2.*\"]\n[slots]\n\"1-1\" = \"A1\"\n\"1-2\" = \"A2\"\n"), "--log",
                  log.string()});
    EXPECT_EQ(9, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("PASS A1 KP000101 at 1-1: loaded 70085 bytes")) << r.out;
    EXPECT_NE(std::string::npos, unwrapped(r.out).find("FAIL A2 KP000102 at 1-2: its version is not one job WO-7 loads"))
        << r.out;
    EXPECT_EQ(1u, occurrences(r.out, "KP000103"));
    EXPECT_EQ(1u, databaseFrames("KP000101"));
    EXPECT_EQ(0u, databaseFrames("KP000102"));
    EXPECT_EQ("0", usb("KP000103", "controls"));   // the ignored port's bridge is never opened
    EXPECT_EQ("ftdi_sio", usb("KP000103", "driver"));
    std::map<std::string, std::string> slotOf;
    for (const json &line : logLines(log))
        slotOf[line["serial"]] = line["slot"].get<std::string>() + " " + line["result"].get<std::string>();
    EXPECT_EQ((std::map<std::string, std::string>{{"KP000101", "A1 ok"}, {"KP000102", "A2 wrong-version"}}), slotOf);
}

TEST_F(JobLoadUsb, AStationStopsAtTheQuotaOnRealBridges)
{
    config(meter("KP000001", "port 1-1\nplug-in-at 300\n") + meter("KP000002", "port 1-2\nplug-in-at 60000\n"));
    const std::string db = (dir / "ten-blocks.db").string();
    writeFile(db, pattern(1280, 7));
    Ran init = kplx({"job", "init", "--raw", db, "--name", "WO-8"});
    ASSERT_EQ(0, init.code) << init.err;
    const size_t at = init.out.find("sha256 = \"");
    ASSERT_NE(std::string::npos, at);
    const std::string sha = init.out.substr(at + 10, 64);
    const fs::path path = dir / "usb-job.toml";
    writeText(path, "job = \"WO-8\"\nfile = \"ten-blocks.db\"\nraw = true\nsha256 = \"" + sha + "\"\nquota = 1\n");
    const fs::path log = dir / "l.jsonl";
    Ran r = kplx({"load", "--watch", "--job", path.string(), "--log", log.string()});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("station: job WO-8 has its quota of 1 ok loads: stopping")) << r.out;
    ASSERT_EQ(1u, logLines(log).size());
    EXPECT_EQ("WO-8", logLines(log)[0]["job"]);
}

#endif

}  // namespace
