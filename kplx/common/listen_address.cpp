// Splits --listen's ADDRESS:PORT.
#include "kplx/common/listen_address.h"

#include <cctype>

namespace kplx {

namespace {

// Accepts one to five digits with a value of at most 65535, so "0" passes while "+80" and "70000"
// fail. Five digits keep the value below 100000, so the unsigned sum cannot overflow.
bool portIn(const std::string &text, uint16_t &port)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

bool parseListen(const std::string &text, ListenSettings &out, std::string &error)
{
    std::string host = "127.0.0.1", port = text;
    const size_t colon = text.rfind(':');
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        // The ']' must sit right before the last colon. "[::1]:8080" gives host ::1 and port 8080,
        // while "[::1]" fails.
        if (close == std::string::npos || close + 1 != colon) {
            error = "--listen " + text + ": an IPv6 address is written [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(colon + 1);
    } else if (colon != std::string::npos) {
        // More than one colon without brackets, as in a bare IPv6 address, is refused.
        if (text.find(':') != colon) {
            error = "--listen " + text + ": an IPv6 address is written [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host == "localhost")
        host = "127.0.0.1";
    // ":8080" leaves the host empty and is refused here.
    if (host.empty() || !portIn(port, out.port)) {
        error = "--listen " + text + ": not ADDRESS:PORT (for example 127.0.0.1:8080)";
        return false;
    }
    out.host = host;
    return true;
}

bool loopbackHost(const std::string &host) { return host.compare(0, 4, "127.") == 0 || host == "::1"; }

std::string openToNetwork(const ListenSettings &where)
{
    if (loopbackHost(where.host) || !where.tokenFile.empty())
        return "";
    return "--listen " + shownAddress(where.host, where.port) +
           " is open to the network: give --token-file FILE (a token its readers show) or listen on 127.0.0.1";
}

std::string listenProblem(const std::string &listen, const std::string &tokenFile)
{
    if (listen.empty())
        return "";
    ListenSettings where;
    std::string error;
    if (!parseListen(listen, where, error))
        return error;
    where.tokenFile = tokenFile;
    return openToNetwork(where);
}

std::string shownAddress(const std::string &host, uint16_t port)
{
    // Any host containing a colon is taken as IPv6 and bracketed: ::1 with port 8080 gives
    // "[::1]:8080".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace kplx
