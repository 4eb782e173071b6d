// kplx load --json-lines: an event a line on stdout as each thing happens, read here line by line
// from a pipe while kplx runs, as a test sequencer reads them. (A command line kplx cannot take
// is answered in JSON too: golden/json-and-quiet and golden/usage-error-json-lines.)
#include "load_fixture.h"

#include <poll.h>

#include <csignal>
#include <map>
#include <sstream>

using namespace kplxtest;
using nlohmann::ordered_json;

namespace {

class Events : public Load {
protected:
    // kplx with its stdout on a pipe this test reads.
    pid_t startPiped(const std::vector<std::string> &args)
    {
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        inChild = [fds] {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
        };
        const pid_t pid = start(args);
        close(fds[1]);
        pipe_ = fds[0];
        return pid;
    }

    // The next whole line kplx writes, as soon as it is written; "" once stdout closes (or
    // after a minute, which only a kplx that hangs takes).
    std::string nextLine()
    {
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            pollfd p{pipe_, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0)
                return "";
            char chunk[4096];
            const ssize_t n = read(pipe_, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Events up to and including the first named `until` (every one of them an object whose
    // first keys are "event" and "time").
    std::vector<ordered_json> eventsUntil(const std::string &until)
    {
        std::vector<ordered_json> events;
        for (std::string line = nextLine(); !line.empty(); line = nextLine()) {
            events.push_back(ordered_json::parse(line));
            const ordered_json &e = events.back();
            EXPECT_EQ("event", e.begin().key()) << line;
            EXPECT_EQ("time", std::next(e.begin()).key()) << line;
            if (e["event"] == until)
                break;
        }
        return events;
    }

    static std::vector<std::string> names(const std::vector<ordered_json> &events)
    {
        std::vector<std::string> out;
        for (const ordered_json &e : events)
            out.push_back(e["event"]);
        return out;
    }

    void TearDown() override
    {
        if (pipe_ >= 0)
            close(pipe_);
        Load::TearDown();
    }

    int pipe_ = -1;
    std::string pending_;
};

bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

TEST_F(Events, AStationsEventsArriveWhileItRunsAndItsEndAfterTheStop)
{
    config(meter("KP000001") + "device cable\nserial FT000002\n");
    const pid_t pid = startPiped({"load", "--watch", "--json-lines", packed});
    const std::vector<ordered_json> first = eventsUntil("idle");
    // Read while the station still runs, waiting for the next meter: nothing waited for its end.
    EXPECT_TRUE(running(pid));
    const std::vector<std::string> expected = {"start",    "skipped",  "found",    "loading",  "progress", "progress",
                                               "progress", "progress", "progress", "progress", "progress", "progress",
                                               "progress", "progress", "result",   "idle"};
    EXPECT_EQ(expected, names(first));
    ASSERT_EQ(expected.size(), first.size());
    EXPECT_EQ("FT000002", first[1]["serial"]);
    EXPECT_EQ("KP000001", first[2]["serial"]);
    EXPECT_EQ("0x11", first[2]["location"]);
    EXPECT_EQ(10, first[4]["percent"]);
    EXPECT_EQ(100, first[13]["percent"]);
    EXPECT_EQ(548, first[13]["blocksSent"]);
    EXPECT_EQ("ok", first[14]["record"]["result"]);
    EXPECT_EQ(1, first[15]["loads"]);

    kill(pid, SIGTERM);
    const std::vector<ordered_json> last = eventsUntil("end");
    EXPECT_EQ((std::vector<std::string>{"stopping", "end"}), names(last));
    ASSERT_EQ(2u, last.size());
    EXPECT_EQ("SIGTERM", last[0]["cause"]);
    EXPECT_EQ(0, last[1]["exitCode"]);
    EXPECT_TRUE(last[1]["error"].is_null());
    EXPECT_EQ(1, last[1]["summary"]["loaded"]);
    EXPECT_EQ("", nextLine());   // and nothing after the end
    EXPECT_EQ(0, finish(pid).code);
}

TEST_F(Events, AMeterWaitingForASlotOrToRetrySaysSoAndEachAttemptHasItsLoading)
{
    // One slot for two meters; the second NAKs once and is tried again (the wait for its
    // silence is a read timeout, scaled down).
    config("time-scale 0.02\nlink latency-ms 2 process-ms 1\n" + meter("KP000001") + meter("KP000002", "nak-at 42\n"));
    const pid_t pid = startPiped({"load", "--all", "--jobs", "1", "--retries", "1", "--json-lines", packed});
    const std::vector<ordered_json> events = eventsUntil("end");
    EXPECT_EQ(0, finish(pid).code);
    std::map<std::string, std::vector<std::string>> perMeter;
    for (const ordered_json &e : events) {
        const std::string name = e["event"];
        if (name == "result")
            perMeter[e["record"]["serial"]].push_back("result");
        else if (name == "waiting")
            perMeter[e["serial"]].push_back("waiting " + e["for"].get<std::string>());
        else if (name == "loading")
            perMeter[e["serial"]].push_back("loading " + std::to_string(e["attempt"].get<int>()));
        else if (name == "found")
            perMeter[e["serial"]].push_back("found");
    }
    // Whichever took the slot first, the other waited for it.
    const size_t slotWaits = std::count(perMeter["KP000001"].begin(), perMeter["KP000001"].end(), "waiting slot") +
                             std::count(perMeter["KP000002"].begin(), perMeter["KP000002"].end(), "waiting slot");
    EXPECT_EQ(1u, slotWaits) << events.size();
    for (auto &[serial, seen] : perMeter)
        seen.erase(std::remove(seen.begin(), seen.end(), "waiting slot"), seen.end());
    EXPECT_EQ((std::vector<std::string>{"found", "loading 1", "result"}), perMeter["KP000001"]);
    EXPECT_EQ((std::vector<std::string>{"found", "loading 1", "waiting retry", "loading 2", "result"}), perMeter["KP000002"]);
    EXPECT_EQ("end", events.back()["event"]);
    EXPECT_EQ(2, events.back()["summary"]["loaded"]);
}

TEST_F(Events, ARunThatReachesNoMeterEndsWithItsError)
{
    Ran r = kplx({"load", "--json-lines", (dir / "absent.exe").string()});
    EXPECT_EQ(2, r.code);
    const ordered_json end = ordered_json::parse(r.out);   // the one line
    EXPECT_EQ("end", end["event"]);
    EXPECT_EQ(2, end["exitCode"]);
    EXPECT_NE(std::string::npos, end["error"].get<std::string>().find("absent.exe"));
    EXPECT_TRUE(end["summary"].is_null());
}

}  // namespace
