// The pages' server at its edges: who may read (loopback, the token, the Host header), what a
// hostile or slow client cannot do (grow a queue, exhaust connections, send a body or a huge
// header, stall the publisher), and the streams' order.
#include "http_client.h"
#include "kplx/web/http_server.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kplxtest;
using namespace kplx::web;
using kplx::ListenSettings;

namespace {

uint16_t portOf(const HttpServer &server) { return static_cast<uint16_t>(std::stoi(server.address().substr(server.address().rfind(':') + 1))); }

class Server : public ::testing::Test {
protected:
    void start(const Access &access = Access(), ServerLimits limits = {})
    {
        server = std::make_unique<HttpServer>(limits);
        server->page("/", [](const Request &r) { return Reply{200, "text/plain", "hello " + r.query, {}}; });
        stream = server->stream("/events", [] { return "first"; });
        std::string error;
        ASSERT_TRUE(server->start(ListenSettings{"127.0.0.1", 0, ""}, access, error)) << error;
        port = portOf(*server);
    }
    // Waits for the stream to have `n` clients (bounded: a hang fails the test, no timing is relied on).
    bool clientsBecome(size_t n)
    {
        for (int i = 0; i < 10000 && server->clients(stream) != n; ++i)
            usleep(1000);
        return server->clients(stream) == n;
    }

    std::unique_ptr<HttpServer> server;
    HttpServer::StreamId stream = 0;
    uint16_t port = 0;
};

TEST_F(Server, OpenToTheNetworkOnlyWithAToken)
{
    HttpServer open;
    std::string error;
    EXPECT_FALSE(open.start(ListenSettings{"0.0.0.0", 0, ""}, Access(), error));
    EXPECT_NE(std::string::npos, error.find("is open to the network: give --token-file")) << error;
    EXPECT_FALSE(open.start(ListenSettings{"not-an-address", 0, ""}, Access(), error));
    EXPECT_NE(std::string::npos, error.find("is not an IP address")) << error;
}

TEST_F(Server, ATokenIsNeededAndKeptAsACookieAfterTheFirstVisit)
{
    const std::string token = "0123456789abcdef0123";
    start(Access(token));
    EXPECT_EQ(401, statusOf(ask(port, "/")));
    EXPECT_EQ(401, statusOf(ask(port, "/", "Authorization: Bearer 0123456789abcdef0124\r\n")));   // one character off
    EXPECT_EQ(401, statusOf(ask(port, "/", "Authorization: Bearer \r\n")));
    EXPECT_EQ(200, statusOf(ask(port, "/", "Authorization: Bearer " + token + "\r\n")));
    const std::string first = ask(port, "/?token=" + token);
    EXPECT_EQ(303, statusOf(first));
    EXPECT_NE(std::string::npos, first.find("Set-Cookie: kplx_token=" + token + "; Path=/; HttpOnly; SameSite=Strict")) << first;
    EXPECT_NE(std::string::npos, first.find("Location: /\r\n")) << first;
    EXPECT_EQ(200, statusOf(ask(port, "/", "Cookie: theme=dark; kplx_token=" + token + "\r\n")));
    // With a token the page may be reached by any name; the stream needs the token too.
    Socket s(port);
    s.send("GET /events HTTP/1.1\r\nHost: plant-board.example\r\n\r\n");
    EXPECT_EQ(401, statusOf(s.read("\r\n\r\n")));
}

TEST_F(Server, WithoutATokenOnlyThisMachinesNamesAreAnswered)
{
    start();
    EXPECT_EQ(200, statusOf(ask(port, "/?a=1")));
    EXPECT_EQ("hello a=1", bodyOf(ask(port, "/?a=1")));
    Socket s(port);   // a page elsewhere whose name now points at 127.0.0.1
    s.send("GET / HTTP/1.1\r\nHost: attacker.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(421, statusOf(s.read()));
}

TEST_F(Server, OnlyReadsAndBoundsWhatARequestMayBe)
{
    start();
    const std::string post = ask(port, "/", "Content-Length: 0\r\n", "POST");
    EXPECT_EQ(405, statusOf(post));
    EXPECT_NE(std::string::npos, post.find("Allow: GET, HEAD")) << post;
    EXPECT_EQ(413, statusOf(ask(port, "/", "Content-Length: 5\r\n\r\nhello")));
    EXPECT_EQ(431, statusOf(ask(port, "/", "X-Junk: " + std::string(9000, 'a') + "\r\n")));
    EXPECT_EQ(404, statusOf(ask(port, "/nothing")));
    const std::string page = ask(port, "/");
    for (const char *header : {"Content-Security-Policy: default-src 'none'; script-src 'self';", "X-Content-Type-Options: nosniff",
                               "X-Frame-Options: DENY", "Cache-Control: no-store"})
        EXPECT_NE(std::string::npos, page.find(header)) << header;
}

TEST_F(Server, ConnectionsOverTheBoundAreTurnedAway)
{
    ServerLimits limits;
    limits.connections = 3;
    start(Access(), limits);
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Socket>(port));
        held.back()->send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    }
    ASSERT_TRUE(clientsBecome(3));
    EXPECT_EQ(503, statusOf(ask(port, "/")));
    held.pop_back();   // one leaves: its place is free again
    ASSERT_TRUE(clientsBecome(2));
    EXPECT_EQ(200, statusOf(ask(port, "/")));
}

TEST_F(Server, AStreamStartsWithItsHelloThenEverythingInOrder)
{
    start();
    Socket s(port);
    s.send("GET /events HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n");
    ASSERT_TRUE(clientsBecome(1));
    for (int i = 0; i < 100; ++i)
        server->publish(stream, "event " + std::to_string(i));
    server->publish(stream, "two\nlines");
    const std::string got = s.read("data: lines\n\n");
    EXPECT_NE(std::string::npos, got.find("Content-Type: text/event-stream")) << got;
    const std::string body = bodyOf(got);
    EXPECT_EQ(0u, body.find("data: first\n\ndata: event 0\n\ndata: event 1\n\n")) << body;
    EXPECT_NE(std::string::npos, body.find("data: event 98\n\ndata: event 99\n\ndata: two\ndata: lines\n\n")) << body;
}

TEST_F(Server, AClientThatStopsReadingIsDroppedAndNobodyWaitsForIt)
{
    ServerLimits limits;
    limits.queuedBytes = 64 * 1024;
    start(Access(), limits);
    Socket slow(port), reader(port);
    const std::string subscribe = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    slow.send(subscribe);
    reader.send(subscribe);
    ASSERT_TRUE(clientsBecome(2));
    // Far more than the socket's buffers and the queue hold: the slow one falls behind and goes,
    // while the reader takes each event before the next is published.
    const std::string big(16 * 1024, 'x');
    for (int i = 0; i < 4000 && server->clients(stream) == 2; ++i) {
        const std::string mark = " #" + std::to_string(i) + "\n";
        server->publish(stream, big + mark);
        ASSERT_NE(std::string::npos, reader.read(mark).find(mark));
    }
    ASSERT_TRUE(clientsBecome(1));
    server->publish(stream, "still here");
    EXPECT_NE(std::string::npos, reader.read("data: still here\n").find("data: still here\n"));
}

TEST_F(Server, StopsWithoutWaitingForWhatIsDueLater)
{
    start();
    bool ran = false;
    server->after(std::chrono::hours(1), [&] { ran = true; });   // a view due later: the station's end does not wait
    server->stop();
    EXPECT_FALSE(ran);
    EXPECT_NE(200, statusOf(ask(port, "/")));
}

}  // namespace
