// Connection strings as shown: every password as ***.
#include "kplx/record/connection_text.h"

#include <algorithm>
#include <cctype>

namespace kplx::record {

namespace {

constexpr char kMask[] = "***";

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool sameWord(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isSecretKey(std::string_view key) { return sameWord(key, "PWD") || sameWord(key, "Password"); }

// Where the value that begins at `i` ends (one past its last character).
size_t valueEnd(std::string_view s, size_t i)
{
    size_t k = i;
    while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k])))
        ++k;
    if (k < s.size() && s[k] == '{') {
        for (size_t j = k + 1; j < s.size(); ++j) {
            if (s[j] != '}')
                continue;
            if (j + 1 < s.size() && s[j + 1] == '}') {
                ++j;   // "}}": a brace inside the value
                continue;
            }
            // Anything after the closing brace up to ';' belongs to this attribute too.
            size_t end = s.find(';', j + 1);
            return end == std::string_view::npos ? s.size() : end;
        }
        return s.size();
    }
    size_t end = s.find(';', i);
    return end == std::string_view::npos ? s.size() : end;
}

// The value as a driver reads it: braces taken off and "}}" made '}'.
std::string plainValue(std::string_view raw)
{
    std::string_view v = trimmed(raw);
    if (v.empty() || v.front() != '{')
        return std::string(v);
    v.remove_prefix(1);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '}') {
            if (i + 1 < v.size() && v[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            break;
        }
        out += v[i];
    }
    return out;
}

// The password of scheme://user:password@host, if `s` holds one: [begin, end).
bool urlPassword(std::string_view s, size_t &begin, size_t &end)
{
    size_t scheme = s.find("://");
    if (scheme == std::string_view::npos)
        return false;
    size_t authority = scheme + 3;
    size_t at = s.find('@', authority);
    size_t slash = s.find('/', authority);
    if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at))
        return false;
    size_t colon = s.find(':', authority);
    if (colon == std::string_view::npos || colon > at)
        return false;
    begin = colon + 1;
    end = at;
    return true;
}

// A password with an unbraced ';' in it ("Pwd=ab;cd") reaches the driver cut short, and the
// rest ("cd") reads as a word without '='. Such words after a secret are hidden with it.
size_t secretEnd(std::string_view s, size_t end)
{
    while (end < s.size() && s[end] == ';') {
        size_t next = s.find(';', end + 1);
        if (next == std::string_view::npos)
            next = s.size();
        std::string_view word = trimmed(s.substr(end + 1, next - end - 1));
        if (word.empty() || word.find('=') != std::string_view::npos)
            break;
        end = next;
    }
    return end;
}

bool isWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Every `what` in `text` becomes ***. A password of a few characters is found by chance inside
// words ("x" in "kplx_loads"), where it says nothing of itself; it is hidden only where it
// stands alone, as it does wherever a driver repeats a connection string ("Pwd=x;").
std::string replacedAll(std::string text, const std::string &what)
{
    if (what.empty())
        return text;
    const bool wholeOnly = what.size() < 4;
    for (size_t at = text.find(what); at != std::string::npos;) {
        const size_t end = at + what.size();
        if (wholeOnly && ((at > 0 && isWordCharacter(text[at - 1])) || (end < text.size() && isWordCharacter(text[end])))) {
            at = text.find(what, at + 1);
            continue;
        }
        text.replace(at, what.size(), kMask);
        at = text.find(what, at + sizeof kMask - 1);
    }
    return text;
}

}  // namespace

std::vector<ConnectionAttribute> connectionAttributes(std::string_view s)
{
    std::vector<ConnectionAttribute> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t equals = s.find('=', i);
        size_t semicolon = s.find(';', i);
        if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
            // A word without '=' (or an empty attribute): no value to look at.
            if (semicolon == std::string_view::npos)
                break;
            i = semicolon + 1;
            continue;
        }
        ConnectionAttribute a;
        a.keyBegin = i;
        a.key = std::string(trimmed(s.substr(i, equals - i)));
        a.valueBegin = equals + 1;
        a.valueEnd = valueEnd(s, a.valueBegin);
        a.secret = isSecretKey(a.key);
        out.push_back(a);
        i = a.valueEnd + 1;
    }
    return out;
}

std::string shownConnection(std::string_view connection)
{
    std::string out;
    size_t copied = 0;
    for (const ConnectionAttribute &a : connectionAttributes(connection)) {
        if (!a.secret || a.valueBegin < copied)
            continue;
        out.append(connection.substr(copied, a.valueBegin - copied));
        out += kMask;
        copied = secretEnd(connection, a.valueEnd);
    }
    out.append(connection.substr(copied));
    size_t begin = 0;
    size_t end = 0;
    if (urlPassword(out, begin, end))
        out.replace(begin, end - begin, kMask);
    return out;
}

std::string withoutPasswords(std::string_view text, std::string_view connection)
{
    std::string out(text);
    for (const ConnectionAttribute &a : connectionAttributes(connection)) {
        if (!a.secret)
            continue;
        // The longest form first, so that a shorter one does not leave pieces of it behind.
        const size_t end = secretEnd(connection, a.valueEnd);
        out = replacedAll(out, std::string(trimmed(connection.substr(a.valueBegin, end - a.valueBegin))));
        std::string_view raw = connection.substr(a.valueBegin, a.valueEnd - a.valueBegin);
        out = replacedAll(out, std::string(trimmed(raw)));
        out = replacedAll(out, plainValue(raw));
        for (size_t k = a.valueEnd; k < end;) {   // the words after an unbraced ';'
            size_t next = connection.find(';', k + 1);
            next = next == std::string_view::npos || next > end ? end : next;
            out = replacedAll(out, std::string(trimmed(connection.substr(k + 1, next - k - 1))));
            k = next;
        }
    }
    size_t begin = 0;
    size_t end = 0;
    if (urlPassword(connection, begin, end))
        out = replacedAll(out, std::string(connection.substr(begin, end - begin)));
    return out;
}

std::string databaseKey(std::string_view connection)
{
    std::string out;
    size_t copied = 0;
    for (const ConnectionAttribute &a : connectionAttributes(connection)) {
        if (!a.secret)
            continue;
        if (a.keyBegin < copied)
            continue;
        // Drop the whole attribute, key and ';' included.
        out.append(connection.substr(copied, a.keyBegin - copied));
        copied = std::min(connection.size(), secretEnd(connection, a.valueEnd) + 1);
    }
    out.append(connection.substr(copied));
    size_t begin = 0;
    size_t end = 0;
    if (urlPassword(out, begin, end))
        out.erase(begin - 1, end - begin + 1);
    return out;
}

}  // namespace kplx::record
