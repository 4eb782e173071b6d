// The small HTTP server behind kplx's pages (Boost.Beast on Boost.Asio): GET only, on one
// thread of its own, read-only. Pages answer from handlers run on that thread; streams are
// server-sent events that every listening client gets. Bounded everywhere a client could make
// it grow: connections, a request's header, a client's unsent events, a silent connection's life.
#pragma once

#include "kplx/web/access.h"
#include "kplx/common/listen_address.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kplx::web {

struct Request {
    std::string path;    // "/api/station"
    std::string query;   // after '?', "" for none
};

struct Reply {
    unsigned status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;   // Location, Set-Cookie, ...
};

using Handler = std::function<Reply(const Request &)>;

struct ServerLimits {
    size_t connections = 64;             // at once; one more is answered 503 and closed
    size_t headerBytes = 8 * 1024;       // a request's line and headers
    size_t queuedBytes = 1024 * 1024;    // a stream's client this far behind is dropped
    std::chrono::seconds idle{30};       // a connection silent this long is closed
    std::chrono::seconds keepAlive{15};  // a stream says ": ping" this often
};

class HttpServer {
public:
    explicit HttpServer(ServerLimits limits = {});
    ~HttpServer();   // stops
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Before start(). `hello` (may be empty) gives what a new client of a stream hears first,
    // on the server's thread, so that nothing published since is missed or repeated.
    void page(const std::string &path, Handler handler);
    using StreamId = size_t;
    StreamId stream(const std::string &path, std::function<std::string()> hello = {});

    // Binds and starts its thread. False, with `error`, when it cannot listen there, or when
    // the address is not loopback and no token was given: a page is never open to a network
    // by default.
    bool start(const ListenSettings &where, const Access &access, std::string &error);
    std::string address() const;   // where it listens, as "127.0.0.1:8080"
    void stop();

    // From any thread. `message` is an event's data (one line); every client of the stream
    // gets it after what it has been sent so far.
    void publish(StreamId stream, const std::string &message);
    // Runs `work` on the server's thread, after everything posted before it; after(): not
    // before `delay` has passed (never, once stopped).
    void post(std::function<void()> work);
    void after(std::chrono::milliseconds delay, std::function<void()> work);
    size_t clients(StreamId stream) const;   // for tests: how many listen now (approximate)

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The headers every answer carries: no script, style or image from anywhere but this page's
// own address, no framing, no caching, no guessing of types.
extern const char *const kContentSecurityPolicy;

}  // namespace kplx::web
