// A test's HTTP client on plain sockets: it sends exactly the bytes a test writes (a hostile
// client's too) and reads what comes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kplxtest {

class Socket {
public:
    explicit Socket(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Socket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    bool ok() const { return fd_ >= 0; }
    bool send(const std::string &bytes) const
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until `until` has come, the peer closes, or nothing comes for `quietMs` (a bound on a
    // test that would hang, not a timing the test relies on).
    std::string read(const std::string &until = "", int quietMs = 10000)
    {
        char chunk[4096];
        while (fd_ >= 0 && (until.empty() || got_.find(until) == std::string::npos)) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0)
                break;
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            got_.append(chunk, static_cast<size_t>(n));
        }
        return got_;
    }

private:
    int fd_ = -1;
    std::string got_;
};

// One GET (or `method`) with `headers` (each "Name: value\r\n"), read to the server's close.
inline std::string ask(uint16_t port, const std::string &path, const std::string &headers = "",
                       const std::string &method = "GET")
{
    Socket s(port);
    s.send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers +
           "Connection: close\r\n\r\n");
    return s.read();
}

inline int statusOf(const std::string &reply) { return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0; }

inline std::string bodyOf(const std::string &reply)
{
    const size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

}  // namespace kplxtest
