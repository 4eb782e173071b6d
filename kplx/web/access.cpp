// The token's check, in constant time.
#include "kplx/web/access.h"

#include "kplx/platform/sha256.h"


namespace kplx::web {

namespace {

// Hashes the string's bytes as they are; the hex digest is what allows() compares, so both sides
// always have the digest's length.
std::string digestOf(const std::string &text)
{
    return platform::sha256Hex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// Strips only spaces and tabs, from both ends: " abc\t" gives "abc", while other whitespace stays.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.erase(text.begin());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

}  // namespace

Access::Access(const std::string &token) : needed_(true), digest_(digestOf(token)) {}

bool Access::allows(const std::string &shown) const
{
    if (!needed_)
        return true;
    const std::string other = digestOf(shown);
    if (other.size() != digest_.size() || digest_.empty())
        return false;   // the hash failed: no one is let in
    // Every byte's difference is ORed in, so the loop runs the full length whatever matches;
    // volatile keeps the compiler from cutting it short.
    volatile unsigned differ = 0;
    for (size_t i = 0; i < other.size(); ++i)
        differ = differ | static_cast<unsigned>(static_cast<unsigned char>(other[i]) ^ static_cast<unsigned char>(digest_[i]));
    // An empty token shown is never accepted, so a request with neither header nor cookie cannot
    // pass.
    return differ == 0 && !shown.empty();
}

std::string shownToken(const std::string &authorization, const std::string &cookies)
{
    const std::string bearer = "Bearer ";
    // The prefix match is case-sensitive and needs something after it: "Bearer " alone falls
    // through to the cookies.
    if (authorization.size() > bearer.size() && authorization.compare(0, bearer.size(), bearer) == 0)
        return trimmed(authorization.substr(bearer.size()));
    const std::string name = std::string(kTokenCookie) + "=";
    size_t at = 0;
    // Cookies are split on ';' and trimmed; the first whose name matches wins: "a=1; kplx_token=T"
    // gives "T".
    while (at < cookies.size()) {
        size_t end = cookies.find(';', at);
        if (end == std::string::npos)
            end = cookies.size();
        const std::string pair = trimmed(cookies.substr(at, end - at));
        if (pair.compare(0, name.size(), name) == 0)
            return pair.substr(name.size());
        at = end + 1;
    }
    return "";
}

std::string tokenCookie(const std::string &token)
{
    return std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace kplx::web
