// The station run as a service: what the service manager hears (systemd's notify protocol).
// The sink alone on a virtual clock: READY=1 once, STATUS= only when its counts change, the
// watchdog's keep-alives paced by the loop's turns, STOPPING=1 once. Then kplx itself on the
// simulator, notifying a datagram socket the test binds as NOTIFY_SOCKET.
#include "kplx/output/service_sink.h"

#include "load_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>

using namespace kplxtest;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> linesStarting(const std::vector<std::string> &datagrams, const std::string &head)
{
    std::vector<std::string> found;
    for (const std::string &d : datagrams)
        for (const std::string &line : linesOf(d))
            if (line.rfind(head, 0) == 0)
                found.push_back(line.substr(head.size()));
    return found;
}

class ServiceSinkTest : public ::testing::Test {
protected:
    kplx::ServiceSink sink(std::chrono::microseconds watchdog)
    {
        kplx::ServiceManager m;
        m.notify = [this](const std::string &state) {
            sent.push_back(state);
            return true;
        };
        m.watchdog = watchdog;
        m.now = [this] { return now; };
        return kplx::ServiceSink(m);
    }

    std::vector<std::string> sent;
    kplx::ServiceManager::Clock::time_point now;
};

using ServiceSink = ServiceSinkTest;

TEST_F(ServiceSink, ReadyOnceAndStatusOnlyWhenTheCountsChange)
{
    kplx::ServiceSink s = sink(0us);
    kplx::RunStart start;
    start.dryRun = true;
    s.started(start);
    s.turned({0, 0, 3});
    s.turned({0, 0, 3});   // nothing changed: nothing sent
    s.turned({1, 0, 3});
    s.turned({1, 1, 1});
    EXPECT_EQ((std::vector<std::string>{"READY=1\nSTATUS=0 would load, 0 failed; database: 3 records waiting",
                                        "STATUS=1 would load, 0 failed; database: 3 records waiting",
                                        "STATUS=1 would load, 1 failed; database: 1 record waiting"}),
              sent);
}

TEST_F(ServiceSink, WatchdogKeepAlivesComeFromTheTurnsAQuarterOfItsPeriodApart)
{
    kplx::ServiceSink s = sink(1000ms);
    for (int turn = 0; turn < 10; ++turn, now += 100ms)
        s.turned({0, 0, std::nullopt});
    // At 0, 300 (not 200: a quarter has not passed), 600 and 900 ms.
    EXPECT_EQ(4u, linesStarting(sent, "WATCHDOG=1").size());
    sent.clear();
    kplx::ServiceSink off = sink(0us);
    for (int turn = 0; turn < 10; ++turn, now += 1s)
        off.turned({0, 0, std::nullopt});
    EXPECT_EQ(0u, linesStarting(sent, "WATCHDOG=1").size());
}

TEST_F(ServiceSink, StopSaysStoppingOnceWithItsCauseAndNeverReadyAfter)
{
    kplx::ServiceSink s = sink(0us);
    s.stopping("terminate", "stopping on SIGTERM: no meter is loading");   // before the first turn
    s.turned({0, 0, std::nullopt});
    s.stopping("terminate", "again");
    s.ended(kplx::RunEnd());
    EXPECT_EQ((std::vector<std::string>{"STOPPING=1\nSTATUS=stopping on SIGTERM: no meter is loading; 0 loaded, 0 failed"}),
              sent);
    // A station that ends by itself (--count, an opening that failed) stops too.
    sent.clear();
    kplx::ServiceSink t = sink(0us);
    kplx::RunEnd end;
    end.error = "cannot open the log";
    t.ended(end);
    EXPECT_EQ((std::vector<std::string>{"STOPPING=1\nSTATUS=cannot open the log"}), sent);
}

// kplx started with a notify socket this test binds, and the watchdog on for it.
class ServiceNotify : public Load {
protected:
    void SetUp() override
    {
        Load::SetUp();
        const std::string path = (dir / "notify").string();
        socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(0, bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address));
        // Only so that a kplx that never says it fails the test rather than hanging it.
        timeval giveUp{120, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &giveUp, sizeof giveUp);
        environment = {{"NOTIFY_SOCKET", path}, {"WATCHDOG_USEC", "1000000"}};
        inChild = [] { setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1); };
    }
    void TearDown() override
    {
        close(socket_);
        Load::TearDown();
    }

    // Datagrams into `heard` until one has the line `line`; false when none more comes.
    bool until(const std::string &line, int flags = 0)
    {
        for (char buffer[4096];;) {
            const ssize_t n = recv(socket_, buffer, sizeof buffer, flags);
            if (n < 0)
                return false;
            heard.emplace_back(buffer, static_cast<size_t>(n));
            for (const std::string &l : linesOf(heard.back()))
                if (l == line)
                    return true;
        }
    }

    std::vector<std::string> heard;
    int socket_ = -1;
};

TEST_F(ServiceNotify, StationIsReadyOnceItWatchesCountsItsLoadsKeepsTheWatchdogAndStopsCleanly)
{
    // The meter comes only after the station has listed the devices three times.
    config(meter("KP000001", "plug-in-after-looks 3\n"));
    const pid_t pid = start({"load", "--watch", packed});
    ASSERT_TRUE(until("READY=1")) << readText(dir / "run.err");
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(std::vector<std::string>{"0 loaded, 0 failed"}, linesStarting(heard, "STATUS="));
    ASSERT_TRUE(until("STATUS=1 loaded, 0 failed"));
    EXPECT_EQ(1u, databaseFrames("KP000001"));
    // Idle again: the keep-alives go on.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(until("WATCHDOG=1")) << i;
    kill(pid, SIGTERM);
    ASSERT_TRUE(until("STOPPING=1"));
    const Ran r = finish(pid);
    EXPECT_EQ(0, r.code) << r.err;
    until("", MSG_DONTWAIT);   // whatever came after
    EXPECT_EQ(1u, linesStarting(heard, "READY=1").size());
    EXPECT_EQ(1u, linesStarting(heard, "STOPPING=1").size());
    EXPECT_EQ((std::vector<std::string>{"0 loaded, 0 failed", "1 loaded, 0 failed",
                                        "stopping on SIGTERM: no meter is loading; 1 loaded, 0 failed"}),
              linesStarting(heard, "STATUS="));
    // What people read is as without a manager.
    EXPECT_EQ("kplx: stopping on SIGTERM: no meter is loading\n", r.err);
}

TEST_F(ServiceNotify, BatchLoadTellsTheManagerNothing)
{
    config(meter("KP000001"));
    const Ran r = kplx({"load", packed});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_FALSE(until("", MSG_DONTWAIT));
    EXPECT_TRUE(heard.empty()) << heard.front();
}

}  // namespace
