// The server's connections on Boost.Beast: requests read with bounded headers, answers written
// whole, streams fed from a queue per client that drops a client rather than grow.
#include "kplx/web/http_server.h"

#include "kplx/platform/threads.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <set>

namespace kplx::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Forbids inline script and style, outside origins and framing; headers() puts it on every answer
// and stream.
const char *const kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

namespace {

class Connection;

// One event-stream path. clients holds the connections reading it, and count copies its size into
// an atomic so clients() can read it without going through the io_context.
struct StreamDef {
    std::string path;
    std::function<std::string()> hello;
    std::set<Connection *> clients;
    std::atomic<size_t> count{0};
};

// "a\nb" becomes "data: a\ndata: b\n\n"; "a\n" gives a trailing empty "data: " line, and "" gives
// "data: \n\n". It is shared so one copy serves every client's queue.
std::shared_ptr<const std::string> eventText(const std::string &message)
{
    std::string text;
    size_t at = 0;
    do {   // a line break inside would end the event early: each line is a data line
        const size_t end = message.find('\n', at);
        text += "data: " + message.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
        at = end == std::string::npos ? message.size() + 1 : end + 1;
    } while (at <= message.size());
    return std::make_shared<const std::string>(text + "\n");
}

}  // namespace

// The io_context runs on the one thread start() creates; connections, the streams' client sets and
// stopping are touched by handlers on it.
struct HttpServer::Impl {
    ServerLimits limits;
    Access access;
    std::map<std::string, Handler> pages;
    std::vector<std::unique_ptr<StreamDef>> streams;
    std::set<std::string> hosts;   // the Host headers a loopback page without a token answers
    // Each Connection adds itself when built and removes itself when destroyed, so these are
    // exactly the live ones.
    std::set<Connection *> connections;
    std::string bound;
    asio::io_context io{1};
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> pinger;
    std::unique_ptr<platform::Thread> thread;
    bool stopping = false;

    void accept();
    void ping();
    void shutDown();
    Reply answer(const http::request<http::empty_body> &req, StreamDef *&stream);
};

namespace {

// Owned by the shared_ptrs its pending handlers capture: once a handler ends without starting
// another, it is destroyed and leaves its stream and the server's set.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(HttpServer::Impl &server, tcp::socket socket) : server_(server), stream_(std::move(socket))
    {
        server_.connections.insert(this);
    }
    ~Connection()
    {
        server_.connections.erase(this);
        leaveStream();
    }

    // The constructor has already counted this connection, so with a limit of 10 the eleventh open
    // one is answered 503.
    void start() { server_.connections.size() > server_.limits.connections ? refuse() : readRequest(); }
    void close()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }
    void send(std::shared_ptr<const std::string> text)
    {
        // Closing cancels the pending operations; their handlers then see errors and let the
        // connection go.
        if (queuedBytes_ + text->size() > server_.limits.queuedBytes)
            return close();   // too far behind: it reloads, the station does not wait for it
        queuedBytes_ += text->size();
        queue_.push_back(std::move(text));
        // Only one write is ever in flight: a write is started only by the first item queued after
        // the header, and writeQueue's completion chains the rest.
        if (queue_.size() == 1 && headerSent_)
            writeQueue();
    }

private:
    void refuse()
    {
        Reply busy{503, "text/plain; charset=utf-8", "too many connections\n", {}};
        // Not kept alive, so the write's handler sees need_eof and finishes the connection.
        writeReply(busy, false, false);
    }

    void readRequest()
    {
        // A Beast parser serves one message, so each request gets a fresh one with the header
        // bound set again.
        parser_.emplace();
        parser_->header_limit(static_cast<uint32_t>(server_.limits.headerBytes));
        stream_.expires_after(server_.limits.idle);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->onRequest(ec);
        });
    }

    void onRequest(beast::error_code ec)
    {
        if (ec == http::error::header_limit)
            return writeReply({431, "text/plain; charset=utf-8", "request header too large\n", {}}, false, false);
        if (ec == http::error::unexpected_body)
            return writeReply({413, "text/plain; charset=utf-8", "a request here has no body\n", {}}, false, false);
        if (ec)
            return close();
        // The request has an empty body; one that came with a body was already answered 413.
        const http::request<http::empty_body> &req = parser_->get();
        StreamDef *stream = nullptr;
        Reply reply = server_.answer(req, stream);
        if (stream)
            return startStream(*stream);
        // For HEAD the body is prepared then cleared, so Content-Length stays that of the GET.
        writeReply(reply, req.keep_alive(), req.method() == http::verb::head);
    }

    void writeReply(const Reply &reply, bool keepAlive, bool head)
    {
        // The response is shared with the handler, which keeps it alive until the write completes.
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
        headers(*res, reply.contentType);
        for (const auto &h : reply.headers)
            res->set(h.first, h.second);
        res->keep_alive(keepAlive);
        res->body() = reply.body;
        res->prepare_payload();
        if (head)
            res->body().clear();
        stream_.expires_after(server_.limits.idle);
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
            if (ec)
                return self->close();
            // Set when keep-alive is off, as for refusals and header errors.
            if (res->need_eof())
                return self->finish();
            self->readRequest();
        });
    }

    template <class Message> void headers(Message &res, const std::string &type)
    {
        res.set(http::field::server, "kplx");
        res.set(http::field::content_type, type);
        res.set(http::field::cache_control, "no-store");
        res.set("Content-Security-Policy", kContentSecurityPolicy);
        res.set("X-Content-Type-Options", "nosniff");
        res.set("X-Frame-Options", "DENY");
        res.set("Referrer-Policy", "no-referrer");
    }

    void startStream(StreamDef &stream)
    {
        stream_.expires_never();
        // Never expires: the stream lasts as long as the client reads; the ping keeps bytes
        // flowing.
        streamHead_.emplace(http::status::ok, 11);
        headers(*streamHead_, "text/event-stream; charset=utf-8");
        streamHead_->keep_alive(false);   // the stream ends when the connection does
        serializer_.emplace(*streamHead_);
        stream_of_ = &stream;
        stream.clients.insert(this);
        stream.count = stream.clients.size();
        // Queued before the header goes out: headerSent_ is still false, so send() only queues and
        // the header's handler flushes it after the header.
        if (stream.hello)
            send(eventText(stream.hello()));
        http::async_write_header(stream_, *serializer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return self->close();
            self->headerSent_ = true;
            self->watchForClose();
            if (!self->queue_.empty())
                self->writeQueue();
        });
    }

    // The last answer is sent: what the client sent besides is read and dropped before the
    // socket closes, or closing with it unread would reset the connection and lose the answer.
    void finish()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(server_.limits.idle);
        drain(0);
    }
    void drain(size_t dropped)
    {
        // Up to 64 KiB are read and dropped; more, an error or the peer's end closes the socket.
        stream_.async_read_some(asio::buffer(sink_), [self = shared_from_this(), dropped](beast::error_code ec, size_t n) {
            if (ec || dropped + n > 64 * 1024)
                return self->close();
            self->drain(dropped + n);
        });
    }

    // A stream's client sends nothing more: anything read, or the end, closes it.
    void watchForClose()
    {
        // The single read never completes with data the server uses; its handler closes either
        // way.
        stream_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code, size_t) { self->close(); });
    }

    void writeQueue()
    {
        // The front string stays queued while written, since the buffer points into it; only then
        // is it popped and its bytes subtracted.
        asio::async_write(stream_, asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return self->close();
            self->queuedBytes_ -= self->queue_.front()->size();
            self->queue_.pop_front();
            if (!self->queue_.empty())
                self->writeQueue();
        });
    }

    // Runs from the destructor; keeps count equal to the set's size.
    void leaveStream()
    {
        if (!stream_of_)
            return;
        stream_of_->clients.erase(this);
        stream_of_->count = stream_of_->clients.size();
        stream_of_ = nullptr;
    }

    HttpServer::Impl &server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<http::response<http::empty_body>> streamHead_;
    std::optional<http::response_serializer<http::empty_body>> serializer_;
    StreamDef *stream_of_ = nullptr;
    std::deque<std::shared_ptr<const std::string>> queue_;
    size_t queuedBytes_ = 0;
    bool headerSent_ = false;
    // Scratch space for reads whose bytes are dropped.
    char sink_[64];
};

}  // namespace

// Re-arms after each accept, skipping failed ones; stopping ends the loop once shutDown closed the
// acceptor.
void HttpServer::Impl::accept()
{
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (stopping)
            return;
        if (!ec)
            std::make_shared<Connection>(*this, std::move(socket))->start();
        accept();
    });
}

// Every keepAlive interval each stream client gets an SSE comment, which EventSource ignores; one
// shared string is queued to all.
void HttpServer::Impl::ping()
{
    pinger->expires_after(limits.keepAlive);
    pinger->async_wait([this](beast::error_code ec) {
        if (ec || stopping)
            return;
        const auto text = std::make_shared<const std::string>(": ping\n\n");
        for (auto &stream : streams)
            for (Connection *c : std::vector<Connection *>(stream->clients.begin(), stream->clients.end()))
                c->send(text);
        ping();
    });
}

// Runs on the io thread, posted there by stop().
void HttpServer::Impl::shutDown()
{
    stopping = true;
    beast::error_code ignored;
    if (acceptor)
        acceptor->close(ignored);
    if (pinger)
        pinger->cancel();
    for (Connection *c : std::vector<Connection *>(connections.begin(), connections.end()))
        c->close();
    // Every socket is closed: what is still to run (a view due in a moment, a closed
    // connection's last handler) is dropped with the io_context rather than waited for.
    io.stop();
}

namespace {

const char *const kText = "text/plain; charset=utf-8";

// NAME's value in a query ("a=1&token=x"); "" when absent.
std::string queryValue(const std::string &query, const std::string &name)
{
    // First match wins, and values are not URL-decoded: "a=1&token=x" with "token" skips "a=1",
    // then matches at 4 and returns "x".
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        if (query.compare(at, name.size() + 1, name + "=") == 0)
            return query.substr(at + name.size() + 1, end - at - name.size() - 1);
        at = end + 1;
    }
    return "";
}

}  // namespace

Reply HttpServer::Impl::answer(const http::request<http::empty_body> &req, StreamDef *&stream)
{
    if (req.method() != http::verb::get && req.method() != http::verb::head)
        return {405, kText, "kplx's pages are read-only: GET and HEAD only\n", {{"Allow", "GET, HEAD"}}};
    const std::string target(req.target());
    const size_t q = target.find('?');
    // The path is everything before the first '?', the query everything after it.
    const Request r{target.substr(0, q), q == std::string::npos ? "" : target.substr(q + 1)};
    // Without a token only this machine may read it; a page elsewhere whose name was pointed at
    // 127.0.0.1 (DNS rebinding) is no reader of this machine's.
    if (!access.tokenNeeded() && !hosts.count(std::string(req[http::field::host])))
        return {421, kText, "this page answers to " + bound + " only\n", {}};
    if (access.tokenNeeded()) {
        const std::string given = queryValue(r.query, "token");
        // The redirect goes to the bare path, so the whole query, other parameters included, is
        // dropped from the address.
        if (!given.empty() && access.allows(given))   // the first visit: kept as a cookie, gone from the address bar
            return {303, kText, "", {{"Location", r.path}, {"Set-Cookie", tokenCookie(given)}}};
        const std::string shown = shownToken(std::string(req[http::field::authorization]), std::string(req[http::field::cookie]));
        if (!access.allows(shown))
            return {401, kText, "this page needs its token: Authorization: Bearer TOKEN, or open /?token=TOKEN once\n",
                    {{"WWW-Authenticate", "Bearer"}}};
    }
    // Streams are looked up before pages, so a path registered as both is a stream.
    for (auto &def : streams)
        if (def->path == r.path) {
            stream = def.get();
            return {};
        }
    const auto page = pages.find(r.path);
    if (page == pages.end())
        return {404, kText, "no page " + r.path + " here\n", {}};
    return page->second(r);
}

bool HttpServer::start(const ListenSettings &where, const Access &access, std::string &error)
{
    Impl &s = *impl_;
    // Formatted before parsing so error messages show the address as given.
    const std::string shown = shownAddress(where.host, where.port);
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(where.host, ec);
    if (ec) {
        error = "--listen " + shown + ": " + where.host + " is not an IP address";
        return false;
    }
    // A non-loopback address is refused unless a token is set.
    if (!address.is_loopback() && !access.tokenNeeded()) {
        error = openToNetwork(ListenSettings{where.host, where.port, ""});
        return false;
    }
    s.access = access;
    const tcp::endpoint endpoint(address, where.port);
    s.acceptor.emplace(s.io);
    s.acceptor->open(endpoint.protocol(), ec);
#if !defined(_WIN32)
    // Set before bind, as the option only matters then.
    if (!ec)   // a restarted station takes its port back at once; Windows would let another take it
        s.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec)
        s.acceptor->bind(endpoint, ec);
    if (!ec)
        s.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + shown + ": " + ec.message();
        s.acceptor.reset();
        return false;
    }
    // The port is read back from the socket, so with port 0 the one the system chose is shown and
    // used in hosts.
    const std::string port = ":" + std::to_string(s.acceptor->local_endpoint().port());
    s.bound = shownAddress(where.host, s.acceptor->local_endpoint().port());
    // Host headers must match one of these exactly, port included.
    s.hosts = {"127.0.0.1" + port, "localhost" + port, "[::1]" + port};
    s.pinger.emplace(s.io);
    // Both queue work on the io_context before its thread runs it.
    s.accept();
    s.ping();
    // s stays valid as long as impl_, which stop() outlives by joining this thread.
    s.thread = platform::Thread::start([&s] { s.io.run(); }, error);
    return s.thread != nullptr;
}

HttpServer::HttpServer(ServerLimits limits) : impl_(std::make_unique<Impl>()) { impl_->limits = limits; }

HttpServer::~HttpServer() { stop(); }

void HttpServer::page(const std::string &path, Handler handler) { impl_->pages[path] = std::move(handler); }

HttpServer::StreamId HttpServer::stream(const std::string &path, std::function<std::string()> hello)
{
    // Held by unique_ptr, so the StreamDef's address stays fixed as more streams are added; the id
    // is its index.
    auto def = std::make_unique<StreamDef>();
    def->path = path;
    def->hello = std::move(hello);
    impl_->streams.push_back(std::move(def));
    return impl_->streams.size() - 1;
}

std::string HttpServer::address() const { return impl_->bound; }

void HttpServer::publish(StreamId stream, const std::string &message)
{
    // The text is formatted once on the caller's thread; the client set is read only on the io
    // thread.
    asio::post(impl_->io, [impl = impl_.get(), stream, text = eventText(message)] {
        StreamDef &def = *impl->streams.at(stream);
        for (Connection *c : std::vector<Connection *>(def.clients.begin(), def.clients.end()))
            c->send(text);
    });
}

void HttpServer::post(std::function<void()> work) { asio::post(impl_->io, std::move(work)); }

void HttpServer::after(std::chrono::milliseconds delay, std::function<void()> work)
{
    auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
    // The timer keeps itself alive through its own handler's capture; work is skipped once
    // stopping is set or the wait is cancelled.
    timer->async_wait([timer, work = std::move(work), impl = impl_.get()](beast::error_code ec) {
        if (!ec && !impl->stopping)
            work();
    });
}

// Reads the atomic copy, not the set the io thread changes.
size_t HttpServer::clients(StreamId stream) const { return impl_->streams.at(stream)->count; }

void HttpServer::stop()
{
    // Returns at once before start() or after an earlier stop(), since the thread is reset below.
    if (!impl_->thread)
        return;
    asio::post(impl_->io, [impl = impl_.get()] { impl->shutDown(); });
    // Returns once shutDown's io.stop() ends run() on that thread.
    impl_->thread->join();
    impl_->thread.reset();
}

}  // namespace kplx::web
