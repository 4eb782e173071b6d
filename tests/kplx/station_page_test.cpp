// A running station's page (kplx load --watch --listen) on the simulator: the page's view and
// the raw events follow the meters as they load, say a NAK with its cause, carry a cable's
// serial as text, and count in /metrics; a page open to the network without a token, or a
// token others may read, loads nothing.
#include "http_client.h"
#include "load_fixture.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/stat.h>

using namespace kplxtest;
using nlohmann::json;

namespace {

using StationPage = Load;

// The port kplx says its page is on, once it says it (bounded wait on its output).
uint16_t pagePort(const fs::path &out)
{
    const std::string head = "station page: http://127.0.0.1:";
    for (int i = 0; i < 20000; ++i) {
        const std::string text = readText(out);
        if (const size_t at = text.find(head); at != std::string::npos)
            return static_cast<uint16_t>(std::stoi(text.substr(at + head.size())));
        usleep(1000);
    }
    return 0;
}

// The stream's events as JSON from `parsed` on (then past them), until one satisfies `done`
// (or the stream goes quiet).
std::vector<json> eventsUntil(Socket &stream, const std::function<bool(const json &)> &done, size_t &parsed)
{
    std::vector<json> events;
    for (int round = 0; round < 200; ++round) {
        const std::string got = stream.read("", 100);
        for (size_t at = got.find("data: ", parsed); at != std::string::npos; at = got.find("data: ", parsed)) {
            const size_t end = got.find("\n\n", at);
            if (end == std::string::npos)
                break;
            events.push_back(json::parse(got.substr(at + 6, end - at - 6)));
            parsed = end + 2;
            if (done(events.back()))
                return events;
        }
    }
    return events;
}

TEST_F(StationPage, FollowsEachMeterLiveAndSaysWhatTheLogSays)
{
    const std::string cable = "<img src=x oner";   // as much of it as an EEPROM's serial holds
    // KP000001 holds its answer to frame 100 until the test has seen it loading.
    const fs::path go = dir / "go";
    config(meter("KP000001", "plug-in-at 400\nanswer-when 100 " + go.string() + "\n") + meter(cable, "nak-at 3\nplug-in-at 700\n"));
    const fs::path log = dir / "station.jsonl";
    const pid_t pid = start({"load", "--watch", "--listen", "127.0.0.1:0", "--log", log.string(), packed});
    const uint16_t port = pagePort(dir / "run.out");
    ASSERT_NE(0, port) << readText(dir / "run.err");
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    Socket raw(port), view(port);
    raw.send("GET /events HTTP/1.1\r\n" + host);
    view.send("GET /api/station/stream HTTP/1.1\r\n" + host);

    auto bothDone = [](const json &state) {
        size_t ended = 0;
        for (const json &s : state["slots"])
            ended += s["state"] == "ok" || s["state"] == "failed";
        return ended == 2;
    };
    auto loading = [](const json &state) {
        for (const json &s : state["slots"])
            if (s["serial"] == "KP000001" && s["state"] == "loading")
                return true;
        return false;
    };
    size_t viewed = 0, rawRead = 0;
    std::vector<json> views = eventsUntil(view, loading, viewed);
    ASSERT_FALSE(views.empty());
    ASSERT_TRUE(loading(views.back())) << "the page showed the load under way: " << views.back().dump();
    writeText(go, "");
    views = eventsUntil(view, bothDone, viewed);
    ASSERT_FALSE(views.empty());
    ASSERT_TRUE(bothDone(views.back())) << views.back().dump();
    const json state = json::parse(bodyOf(ask(port, "/api/station")));
    for (const json &s : state["slots"]) {
        if (s["serial"] == "KP000001") {
            EXPECT_EQ("ok", s["state"]);
        } else {
            EXPECT_EQ(cable, s["serial"]) << "a serial is carried as text, as the cable says it";
            EXPECT_EQ("failed", s["state"]);
            EXPECT_EQ("nak", s["last"]["result"]);
            EXPECT_NE(std::string::npos, s["message"].get<std::string>().find("NAK")) << s;
        }
    }
    const std::string metrics = bodyOf(ask(port, "/metrics"));
    EXPECT_NE(std::string::npos, metrics.find("result=\"ok\"} 1\n")) << metrics;
    EXPECT_NE(std::string::npos, metrics.find("result=\"nak\"} 1\n")) << metrics;

    // /events are the --json-lines events: each result carries the very record the log keeps.
    size_t results = 0;
    const std::vector<json> events = eventsUntil(raw, [&](const json &e) { return (results += e["event"] == "result") == 2; }, rawRead);
    std::vector<std::string> ids;
    for (const json &e : events)
        if (e["event"] == "result")
            ids.push_back(e["record"]["id"]);
    std::vector<std::string> logged;
    for (const json &line : logLines(log))
        logged.push_back(line["id"]);
    EXPECT_EQ(logged, ids);
    std::vector<std::string> kinds;
    for (const json &e : events)
        if ((e.contains("serial") ? e : e.value("record", json::object())).value("serial", json()) == cable)
            kinds.push_back(e["event"]);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ("found", kinds.front());
    EXPECT_EQ("result", kinds.back());

    kill(pid, SIGTERM);
    const Ran r = finish(pid);
    EXPECT_EQ(8, r.code) << r.err;   // a meter failed before the stop
}

TEST_F(StationPage, APageItCannotGuardLoadsNothing)
{
    Ran r = kplx({"load", "--watch", "--listen", "0.0.0.0:8080", packed});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("--listen 0.0.0.0:8080 is open to the network: give --token-file FILE")) << r.err;
    const fs::path token = dir / "page.token";
    writeText(token, "0123456789abcdef0123456789abcdef\n");
    chmod(token.c_str(), 0644);
    r = kplx({"load", "--watch", "--listen", "0.0.0.0:0", "--token-file", token.string(), packed});
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.err.find("may be read by its group and others (mode 0644): a file holding a page's token")) << r.err;
    EXPECT_EQ(0u, databaseFrames("KP000001"));
    r = kplx({"load", "--listen", "127.0.0.1:0", packed});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("--listen needs --watch")) << r.err;
}

}  // namespace
