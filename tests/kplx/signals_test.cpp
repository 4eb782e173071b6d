// kplx ended early, through the simulator backend: SIGHUP, a closed pipe, Ctrl-C once and
// twice, a stop before any device is touched, list interrupted; and retries. Whatever ends it, the
// bridge's latency timer and event character are put back (the meter's port-out).
#include "load_fixture.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <iterator>
#include <sstream>
#include <thread>

using namespace kplxtest;
using nlohmann::json;

namespace {

// Waits until `file` holds `text` (the run's own output, so at most the length of the load).
void waitForText(const fs::path &file, const std::string &text)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readText(file).find(text) == std::string::npos && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Waits until `file` exists (the simulator makes it when a frame arrives), as long at most.
void waitForFile(const fs::path &file)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The block kplx names in "FAIL <serial> at <port>: interrupted at block N of ...".
unsigned interruptedAt(const std::string &out, const std::string &serial)
{
    const std::string marker = ": interrupted at block ";
    size_t at = out.find("FAIL " + serial + " at ");
    at = at == std::string::npos ? at : out.find(marker, at);
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(out.substr(at + marker.size())));
}

// stderr into stdout's file, for a test of what comes before what on both.
void bothStreamsToOneFile()
{
    dup2(STDOUT_FILENO, STDERR_FILENO);
}

const char kFirstCtrlC[] =
    "kplx: stopping: finishing the frame in flight (at most 12 s); press Ctrl-C again to abandon it\n";

// A load that takes seconds in real time: the bridge's 16 ms timer and the meter's 1 ms a frame.
const char kSlowLink[] = "link latency-ms 16 process-ms 1\n";

class Signals : public Load {
protected:
    // The bridge as kplx found it: the latency timer set to 2 ms and back to 16.
    void expectBridgePutBack(const std::string &serial)
    {
        EXPECT_EQ("2 16", latencySets(dir / (serial + ".calls"))) << serial;
    }

    // The child starts with `signal` already pending: kplx sees it as soon as it watches.
    void pendingAtStart(int signal)
    {
        inChild = [signal] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, signal);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            raise(signal);
        };
    }
};

// --- SIGHUP: an SSH session dropping ---------------------------------------------------------

TEST_F(Signals, HangupMidLoadFinishesTheFrameRestoresTheBridgeAndExits130)
{
    config(kSlowLink + meter("KP000001"));
    pid_t pid = start({"load", packed});
    waitForText(dir / "run.out", "KP000001:  10%");
    kill(pid, SIGHUP);
    Ran r = finish(pid);
    EXPECT_EQ(130, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("kplx: stopping on SIGHUP: finishing the frame in flight")) << r.err;
    unsigned block = interruptedAt(r.out, "KP000001");
    EXPECT_GE(block, 55u) << r.out;
    // DATABASE and the acknowledged blocks: the frame in flight was answered, none went after it.
    EXPECT_EQ(block + 1, frameLog(dir / "KP000001.frames").size());
    expectBridgePutBack("KP000001");
}

// --- SIGPIPE: kplx | tee, and tee goes away ---------------------------------------------------

struct ClosedPipeCase {
    const char *what;
    int signal;   // sent once the pipe is closed (0: none)
    int code;
};

TEST_F(Signals, ClosedPipeOnStdoutStopsTheOutputNotTheLoad)
{
    const ClosedPipeCase cases[] = {
        {"the reader went away", 0, 0},
        {"Ctrl-C ended the reader and kplx", SIGINT, 130},
    };
    for (const ClosedPipeCase &c : cases) {
        config(kSlowLink + meter("KP000001"));
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        inChild = [fds] {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
        };
        pid_t pid = start({"load", packed});
        close(fds[1]);
        std::string seen;
        char chunk[256];
        ssize_t n = 0;
        while (seen.find("KP000001:  10%") == std::string::npos && (n = read(fds[0], chunk, sizeof chunk)) > 0)
            seen.append(chunk, static_cast<size_t>(n));
        close(fds[0]);   // every later write to stdout fails with EPIPE
        if (c.signal != 0)
            kill(pid, c.signal);
        Ran r = finish(pid);
        EXPECT_EQ(c.code, r.code) << c.what << "\n" << r.err;
        if (c.code == 0) {
            EXPECT_EQ(550u, frameLog(dir / "KP000001.frames").size()) << c.what;
            EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db")) << c.what;
        } else {
            // Its FAIL line went to the closed pipe; the frames say the load stopped short.
            EXPECT_LT(frameLog(dir / "KP000001.frames").size(), 550u) << c.what;
        }
        expectBridgePutBack("KP000001");
    }
}

// --- Ctrl-C once, and twice ------------------------------------------------------------------

TEST_F(Signals, FirstCtrlCSaysOnceHowLongTheFrameInFlightMayTake)
{
    config(kSlowLink + meter("KP000001") + meter("KP000002"));
    inChild = bothStreamsToOneFile;
    pid_t pid = start({"load", "--all", packed});
    waitForText(dir / "run.out", "KP000002:  10%");
    kill(pid, SIGINT);
    Ran r = finish(pid);
    EXPECT_EQ(130, r.code) << r.out;
    EXPECT_EQ(1u, occurrences(r.out, kFirstCtrlC)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("kplx: abandoning")) << r.out;
    // The line comes before the meters' own reports.
    EXPECT_LT(r.out.find(kFirstCtrlC), r.out.find("FAIL KP000001 at 0x11: interrupted at block ")) << r.out;
}

TEST_F(Signals, SecondCtrlCGivesUpASilentMetersWaitButStillPutsTheBridgeBack)
{
    // Ten blocks; the meter answers DATABASE and blocks 1 and 2, then nothing: kplx would wait
    // two read timeouts of 6 s for block 3's reply.
    const fs::path small = dir / "small.db";
    writeFile(small, pattern(9 * 128 + 118, 3));
    config(meter("KP000001", "silent-from 3\nsignal-at 3 " + (dir / "block3").string() + "\n"));
    inChild = bothStreamsToOneFile;
    pid_t pid = start({"load", "--raw", small.string()});
    waitForFile(dir / "block3");   // block 3 is with the meter: kplx waits for its reply
    kill(pid, SIGINT);
    waitForText(dir / "run.out", kFirstCtrlC);
    kill(pid, SIGINT);
    Ran r = finish(pid);
    EXPECT_EQ(130, r.code) << r.out;
    const size_t first = r.out.find(kFirstCtrlC), second = r.out.find("kplx: abandoning the frame in flight"),
                 report = r.out.find("KP000001 at 0x11: interrupted: gave up waiting for the reply to block 3 of 10");
    ASSERT_NE(std::string::npos, report) << r.out;
    EXPECT_LT(first, second) << r.out;
    EXPECT_LT(second, report) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("stopped answering")) << r.out;
    std::vector<std::string> frames = frameLog(dir / "KP000001.frames");
    EXPECT_EQ(4u, frames.size());   // DATABASE, blocks 1 to 3, nothing after the unanswered one
    expectBridgePutBack("KP000001");
}

// --- A stop before anything is sent ----------------------------------------------------------

TEST_F(Signals, StopBeforeKplxTouchesADeviceSendsNothing)
{
    config(meter("KP000001"));
    pendingAtStart(SIGINT);
    Ran r = kplx({"load", "--json", packed});
    EXPECT_EQ(130, r.code) << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(130, doc["exitCode"]);
    EXPECT_TRUE(doc["meters"].empty());
    EXPECT_NE(std::string::npos, doc["error"].get<std::string>().find("interrupted before any device was opened"));
    // The meter was never opened: it logged no frame and its bridge was left alone.
    EXPECT_TRUE(frameLog(dir / "KP000001.frames").empty());
    EXPECT_EQ("", latencySets(dir / "KP000001.calls"));
}

TEST_F(Signals, StopOnceTheMeterIsThereButBeforeAnyTransferIs130AndSaysSo)
{
    // SIGTERM at kplx's first sleep: --wait has seen the meter once and waits for a second look.
    // Named by serial or not, nothing was loaded: 130, not "no meter" and not 0.
    config(meter("KP000001"));
    for (const std::vector<std::string> &choice : {std::vector<std::string>{"-s", "KP000001"}, std::vector<std::string>{}}) {
        environment = {{"LD_PRELOAD", KPLX_MOMENT_SHIM},
                       {"KPLX_TEST_SIGNAL_AT_SLEEP", std::to_string(SIGTERM)},
                       {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        std::vector<std::string> args = {"load", "--wait", "60", "--json"};
        args.insert(args.end(), choice.begin(), choice.end());
        args.push_back(packed);
        Ran r = kplx(args);
        EXPECT_EQ(130, r.code) << r.err;
        json doc = json::parse(r.out);
        EXPECT_EQ(130, doc["exitCode"]);
        EXPECT_TRUE(doc["meters"].empty());
        EXPECT_NE(std::string::npos, doc["error"].get<std::string>().find("interrupted")) << r.out;
        EXPECT_TRUE(frameLog(dir / "KP000001.frames").empty());
    }
}

TEST_F(Signals, ListInterruptedListsNothingAndExits130)
{
    config(meter("KP000001") + "device cable\n");
    pendingAtStart(SIGINT);
    Ran r = kplx({"list", "--json"});
    EXPECT_EQ(130, r.code) << r.err;
    EXPECT_EQ("", r.out);   // a partial list would pass for the whole one
    EXPECT_NE(std::string::npos, r.err.find("kplx: interrupted after 0 of 2 devices; nothing listed")) << r.err;
}

// --- Retries ---------------------------------------------------------------------------------

TEST_F(Signals, RetryWaitsUntilTheMeterHasFallenSilent)
{
    // The meter answers block 42 with 250 bytes of garbage, still coming down the wire when
    // kplx has read the first. Started at once, DATABASE would meet the rest as its reply.
    std::string garbage;
    for (int i = 0; i < 250; ++i)
        garbage += " 41";
    config("time-scale 0.1\nlink latency-ms 16 process-ms 1\n" + meter("KP000001", "raw-at 42" + garbage + "\n"));
    Ran r = kplx({"load", "--retries", "1", "--json", packed});
    ASSERT_EQ(0, r.code) << r.err;
    const json meter = json::parse(r.out)["meters"][0];
    const json &attempts = meter["attempts"];
    ASSERT_EQ(2u, attempts.size()) << attempts;
    // Each attempt is timed from its own DATABASE: the wait for silence between them, a whole
    // read timeout at least (6 s at time-scale 0.1), is the meter's time and neither attempt's.
    EXPECT_GE(meter["seconds"].get<double>() - attempts[0]["seconds"].get<double>() - attempts[1]["seconds"].get<double>(),
              0.6 - 0.002)   // three values rounded to the millisecond
        << meter;
    EXPECT_EQ("bad-reply", attempts[0]["result"]);
    EXPECT_EQ("the meter answered 0x41 instead of 0x06 (ACK) to block 42 of 548", attempts[0]["message"]);
    EXPECT_EQ(43, attempts[0]["framesSent"]);
    EXPECT_EQ("ok", attempts[1]["result"]);
    EXPECT_EQ("loaded 70085 bytes in 548 blocks", attempts[1]["message"]);
    EXPECT_EQ(550, attempts[1]["framesSent"]);
    EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db"));

    // In the meter's own (simulated) milliseconds: DATABASE again no sooner than a whole read
    // timeout after the last of the garbage was there to read.
    std::ifstream log(dir / "KP000001.frames");
    std::vector<std::vector<std::string>> frames;
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        frames.emplace_back(std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>());
    }
    ASSERT_EQ(43u + 550u, frames.size());
    EXPECT_EQ(frames[0][2], frames[43][2]);
    const double garbageReadable = std::stod(frames[42][3]), databaseAgain = std::stod(frames[43][4]);
    EXPECT_GE(databaseAgain - garbageReadable, 6000.0);
}

TEST_F(Signals, LoadThatNeededARetrySaysSoInItsSummaryLine)
{
    config("time-scale 0.01\n" + meter("KP000001", "nak-at 42\n"));
    Ran r = kplx({"load", "--retries", "2", packed});
    ASSERT_EQ(0, r.code) << r.err;
    const std::string out = unwrapped(r.out);
    EXPECT_NE(std::string::npos, out.find("PASS KP000001 at 0x11: loaded 70085 bytes in 548 blocks, ")) << r.out;
    EXPECT_NE(std::string::npos, out.find(" s, after 2 attempts (attempt 1: the meter answered 0x15 (NAK) to block 42 of 548)\n"))
        << r.out;
}

}  // namespace
