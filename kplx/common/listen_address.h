// Where a page of kplx's listens (--listen ADDRESS:PORT), and who may read it. Plain values,
// checked before anything is bound.
#pragma once

#include <cstdint>
#include <string>

namespace kplx {

struct ListenSettings {
    std::string host = "127.0.0.1";   // an IP address; "localhost" is 127.0.0.1
    uint16_t port = 0;                // 0: any free port (the tests')
    std::string tokenFile;            // --token-file: readers show its token ("" = none)
};

// "ADDRESS:PORT", "[IPv6]:PORT" or "PORT" (on 127.0.0.1); false with `error` when it is none of them.
bool parseListen(const std::string &text, ListenSettings &out, std::string &error);

// Whether `host` is this machine's loopback (127.0.0.0/8, ::1): a page there needs no token.
bool loopbackHost(const std::string &host);

// Why `where` may not be served: a page open to the network needs a token file. "" when it may.
std::string openToNetwork(const ListenSettings &where);

// What is wrong with --listen `listen` and --token-file `tokenFile` together, as a command line
// says it; "" when they may be served, or when `listen` is "" (no page).
std::string listenProblem(const std::string &listen, const std::string &tokenFile);

// "127.0.0.1:8080", "[::1]:8080".
std::string shownAddress(const std::string &host, uint16_t port);

// The most a token file may hold.
constexpr uint64_t kMaxTokenBytes = 1024;
// The fewest characters a token may have: a guess must not be cheap.
constexpr size_t kMinTokenChars = 16;

}  // namespace kplx
