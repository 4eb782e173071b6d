// kplx load --watch through the simulator backend, with meters plugged in and pulled out on the
// simulator's timeline while kplx runs: once per plug-in, non-meters reported once and left
// alone, the filters, the log, and the exit codes.
#include "load_fixture.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

using namespace kplxtest;
using nlohmann::json;

namespace {

using Station = Load;

// kplx with the moment shim preloaded and what it is to do (moment_shim.cpp).
std::vector<std::pair<std::string, std::string>> withShim(const std::string &name, const std::string &value)
{
    return {{"LD_PRELOAD", KPLX_MOMENT_SHIM}, {name, value}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

TEST_F(Station, EachMeterIsLoadedOncePerPlugInAndANonMeterIsReportedOnce)
{
    // KP000001 is there from the start and stays; KP000002 comes, goes once loaded and comes
    // back after the station has looked twice without it; the cable comes and stays.
    config(meter("KP000001") + meter("KP000002", "plug-in-at 500\npull-out-at-close\nplug-in-after-looks 2\n") +
           "device cable\nserial FT000003\nplug-in-at 300\n");
    const fs::path log = dir / "station.jsonl";
    Ran r = kplx({"load", "--watch", "--count", "3", "--log", log.string(), packed});
    EXPECT_EQ(0, r.code) << r.err;
    std::map<std::string, int> loads;
    for (const json &line : logLines(log)) {
        EXPECT_EQ("ok", line["result"]);
        loads[line["serial"]] += 1;
    }
    EXPECT_EQ((std::map<std::string, int>{{"KP000001", 1}, {"KP000002", 2}}), loads);
    EXPECT_EQ(1u, databaseFrames("KP000001"));
    EXPECT_EQ(2u, databaseFrames("KP000002"));
    size_t reported = 0;
    for (size_t at = r.out.find("FT000003"); at != std::string::npos; at = r.out.find("FT000003", at + 1))
        ++reported;
    EXPECT_EQ(1u, reported) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("SKIP FT000003 at 0x13: not a meter (an ordinary USB serial cable): left alone\n"
                                            "     description \"FT232R USB UART\"\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("station: 3 plug-ins, 3 loads, 0 failed; 2 meters loaded\n")) << r.out;
}

TEST_F(Station, FiltersLeaveOtherMetersAloneAndAFailedLoadMakesItExit8)
{
    config(meter("KP000001") + meter("KP000002", "nak-at 5\n") + meter("KP000003"));
    Ran r = kplx({"load", "--watch", "--count", "2", "-s", "KP000002", "-s", "KP000003", packed});
    EXPECT_EQ(8, r.code);
    EXPECT_NE(std::string::npos, r.out.find("SKIP KP000001 at 0x11: not named with -s or -p: left alone\n")) << r.out;
    EXPECT_EQ(0u, databaseFrames("KP000001"));
    // A failure says what to do; a station loads a replugged meter again.
    EXPECT_NE(std::string::npos, r.out.find("FAIL KP000002 at 0x12: the meter answered 0x15 (NAK) to block 5 of 548\n"
                                            "     the meter is only partly loaded: replug it to load it again\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("PASS KP000003 at 0x13: loaded 70085 bytes in 548 blocks")) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("station: 2 plug-ins, 2 loads, 1 failed; 1 meter loaded, 1 still not loaded: KP000002 at 0x12 (nak)\n"))
        << r.out;
}

TEST_F(Station, DryRunStationChecksEachMeterAndSendsNoDatabase)
{
    config(meter("KP000001"));
    Ran r = kplx({"load", "--watch", "--count", "1", "--dry-run", "--json", packed});
    EXPECT_EQ(0, r.code) << r.err;
    // With --watch, --json is events, a line each; the result's record is the meter's.
    std::vector<json> results;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (json e = json::parse(line); e["event"] == "result")
            results.push_back(e["record"]);
    ASSERT_EQ(1u, results.size()) << r.out;
    EXPECT_EQ("would-load", results[0]["result"]);
    EXPECT_EQ(true, results[0]["passed"]);
    EXPECT_EQ(0u, databaseFrames("KP000001"));
}

TEST_F(Station, StopDuringALoadEndsItWithExit130AndTheBridgePutBack)
{
    // Real time: the load takes seconds; Ctrl-C once it is under way.
    config("link latency-ms 16 process-ms 1\n" + meter("KP000001"));
    pid_t pid = start({"load", "--watch", packed});
    for (int i = 0; i < 3000 && frameLog(dir / "KP000001.frames").size() < 20; ++i) {
        // The frame log is written at close: wait for the load through its progress lines instead.
        if (readText(dir / "run.out").find("KP000001 at 0x11:  10%") != std::string::npos)
            break;
        usleep(10000);
    }
    kill(pid, SIGINT);
    Ran r = finish(pid);
    EXPECT_EQ(130, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("FAIL KP000001 at 0x11: interrupted at block")) << r.out;
    EXPECT_EQ("2 16", latencySets(dir / "KP000001.calls"));
}

TEST_F(Station, IdleStationStoppedEndsWithTheLoadsItDid)
{
    config(meter("KP000001"));
    pid_t pid = start({"load", "--watch", packed});
    // Stopped once it is idle again: its idle line after the meter's result, not the result alone.
    const std::string idle = "station: waiting for meters (Ctrl-C to stop); 1 loaded, 0 failed\n";
    for (int i = 0; i < 3000 && readText(dir / "run.out").find(idle) == std::string::npos; ++i)
        usleep(10000);
    kill(pid, SIGTERM);
    Ran r = finish(pid);
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("station: 1 plug-in, 1 load, 0 failed; 1 meter loaded\n")) << r.out;
    // A stop with no meter loading says so too.
    EXPECT_EQ("kplx: stopping on SIGTERM: no meter is loading\n", r.err);
    // Without a terminal the idle line comes once the station is idle, never while a meter loads.
    const size_t at = r.out.find(idle);
    EXPECT_NE(std::string::npos, at) << r.out;
    EXPECT_LT(r.out.find("PASS KP000001"), at) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(idle, at + 1)) << r.out;
}

TEST_F(Station, MeterOpenInAnotherProgramIsWaitedForNeitherFailedNorLoadedTwice)
{
    // Through D2XX a device open in another program is listed with the open flag alone.
    // KP000003 is held for the station's first three looks; KP000001 is loaded, then held for
    // three looks; KP000002 comes once that hold is over and ends the run.
    config(meter("KP000001", "held-at-close\nfree-after-looks 3\n") + meter("KP000002", "plug-in-after 1 0\n") +
           meter("KP000003", "held-at 0\nfree-after-looks 3\n"));
    const fs::path log = dir / "station.jsonl";
    Ran r = kplx({"load", "--watch", "--count", "3", "--log", log.string(), packed});
    EXPECT_EQ(0, r.code) << r.err;
    std::map<std::string, int> loads;
    for (const json &line : logLines(log)) {
        EXPECT_EQ("ok", line["result"]) << line.dump();
        loads[line["serial"]] += 1;
    }
    EXPECT_EQ((std::map<std::string, int>{{"KP000001", 1}, {"KP000002", 1}, {"KP000003", 1}}), loads);
    for (const std::string serial : {"KP000001", "KP000002", "KP000003"})
        EXPECT_EQ(1u, databaseFrames(serial)) << serial;
    // Once for KP000003 at the start, once for KP000001's hold.
    EXPECT_EQ(2u, occurrences(r.out, "a device is open in another program; waiting")) << r.out;
    EXPECT_EQ(std::string::npos, r.err.find("cannot be opened")) << r.err;
}

TEST_F(Station, MeterPulledMidLoadAndPluggedBackBeforeTheNextLookIsLoadedAgain)
{
    // A tenth of real time: the station looks every 20 ms. KP000001 is pulled at its 100th frame
    // and back 1 ms later, which no look sees: its load's end says it was gone. KP000002 comes
    // only if that second plug-in goes unseen.
    config("time-scale 0.1\nlink latency-ms 16 process-ms 1\n" +
           meter("KP000001", "pull-out-at-frame 100\nplug-in-at 1\n") + meter("KP000002", "plug-in-at 300000\n"));
    const fs::path log = dir / "station.jsonl";
    Ran r = kplx({"load", "--watch", "--count", "2", "--log", log.string(), packed});
    EXPECT_EQ(8, r.code) << r.err;
    std::vector<std::string> results;
    for (const json &line : logLines(log))
        results.push_back(line["serial"].get<std::string>() + " " + line["result"].get<std::string>());
    EXPECT_EQ((std::vector<std::string>{"KP000001 unplugged", "KP000001 ok"}), results);
    EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db"));
}

TEST_F(Station, StopWhileStartingEndsWithExit130AndSaysSo)
{
    // SIGTERM at the station's first wait, between its first two looks: nothing loaded yet.
    config(meter("KP000001"));
    environment = withShim("KPLX_TEST_SIGNAL_AT_SLEEP", std::to_string(SIGTERM));
    Ran r = kplx({"load", "--watch", "--json", packed});
    EXPECT_EQ(130, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("interrupted while starting")) << r.err;
    // --json in a station is events; the last one is the end.
    const std::string last = r.out.substr(r.out.rfind('{'));
    EXPECT_EQ("end", json::parse(last)["event"]) << r.out;
    EXPECT_EQ(130, json::parse(last)["exitCode"]) << r.out;
    EXPECT_EQ(0u, databaseFrames("KP000001"));
}

TEST_F(Station, FailureThatEndedBeforeAStopIsAFailureNotAnInterruption)
{
    // The NAK ends the load; the Ctrl-C comes as its port closes, before the station collects it.
    config(meter("KP000001", "nak-at 5\n"));
    environment = withShim("KPLX_TEST_SIGNAL_AT_OPEN", std::to_string(SIGINT) + ":" + (dir / "KP000001.calls").string());
    Ran r = kplx({"load", "--watch", packed});
    EXPECT_EQ(8, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("FAIL KP000001 at 0x11: the meter answered 0x15 (NAK) to block 5 of 548")) << r.out;
}

TEST_F(Station, MeterWhoseThreadCannotBeStartedFailsAndTheOthersLoad)
{
    config(meter("KP000001") + meter("KP000002"));
    environment = withShim("KPLX_TEST_NO_THREAD", "1");
    const fs::path log = dir / "station.jsonl";
    // A meter without a thread was not loaded, so it is not one of the --count loads.
    Ran r = kplx({"load", "--watch", "--count", "1", "--log", log.string(), packed});
    EXPECT_EQ(8, r.code) << r.err;
    std::map<std::string, std::string> results;
    for (const json &line : logLines(log))
        results[line["serial"]] = line["result"];
    EXPECT_EQ((std::map<std::string, std::string>{{"KP000001", "port-error"}, {"KP000002", "ok"}}), results);
    EXPECT_NE(std::string::npos, r.out.find("FAIL KP000001 at 0x11: not loaded: cannot start a thread")) << r.out;
    EXPECT_EQ(0u, databaseFrames("KP000001"));
    EXPECT_EQ(1u, databaseFrames("KP000002"));
}

}  // namespace
