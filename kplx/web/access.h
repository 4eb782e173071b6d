// Who may read a page: anyone on this machine when it listens on loopback without a token,
// else only a reader showing the token (Authorization: Bearer, or the cookie a first visit with
// ?token= leaves). Nothing served changes anything, but a plant's records are not for the street.
#pragma once

#include <string>

namespace kplx::web {

class Access {
public:
    Access() = default;                        // no token: everyone who reaches the port
    explicit Access(const std::string &token);

    bool tokenNeeded() const { return needed_; }
    // Whether `shown` is the token. Both are hashed first, so the time taken tells nothing of
    // how much of it matched, nor of its length.
    bool allows(const std::string &shown) const;

private:
    bool needed_ = false;
    std::string digest_;   // SHA-256, hex
};

// The token a request shows: "Authorization: Bearer T", else the cookie kplx_token=T; "" for none.
std::string shownToken(const std::string &authorization, const std::string &cookies);

// The cookie's name, and the Set-Cookie value that keeps `token` for this page's address.
constexpr const char *kTokenCookie = "kplx_token";
std::string tokenCookie(const std::string &token);

}  // namespace kplx::web
