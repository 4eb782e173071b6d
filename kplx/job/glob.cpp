// Glob patterns (* ? [..]) matched character by character against a meter's VERSION answer.
#include "kplx/job/glob.h"

#include <utility>
#include <vector>

namespace kplx::job {

namespace {

// A byte that does not start valid UTF-8 stands for itself, out of the way of any character.
constexpr char32_t kStrayByte = 0x110000;

// The characters of `text`; `valid` says whether it was all well-formed UTF-8.
std::vector<char32_t> characters(std::string_view text, bool &valid)
{
    std::vector<char32_t> out;
    valid = true;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        bool ok = length > 0 && i + length <= text.size();
        for (size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && c >= smallest[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        if (!ok) {
            valid = false;
            out.push_back(kStrayByte + lead);
            ++i;
            continue;
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

struct Token {
    enum Kind { literal, one, star, set } kind = literal;
    char32_t c = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool accepts(char32_t x) const
    {
        switch (kind) {
        case literal: return x == c;
        case one: return true;
        case star: return true;
        case set:
            for (const auto &[from, to] : ranges)
                if (x >= from && x <= to)
                    return !negated;
            return negated;
        }
        return false;
    }
};

// The pattern as tokens; `problem` says why it is not one.
std::vector<Token> tokens(std::string_view pattern, std::string &problem)
{
    bool valid = true;
    const std::vector<char32_t> p = characters(pattern, valid);
    std::vector<Token> out;
    if (!valid) {
        problem = "it is not UTF-8 text";
        return out;
    }
    for (size_t i = 0; i < p.size(); ++i) {
        Token t;
        if (p[i] == U'*') {
            t.kind = Token::star;
            if (!out.empty() && out.back().kind == Token::star)
                continue;   // ** is *
        } else if (p[i] == U'?') {
            t.kind = Token::one;
        } else if (p[i] == U'\\') {
            if (++i == p.size()) {
                problem = "it ends in a lone \\ (write \\\\ for a backslash)";
                return {};
            }
            t.c = p[i];
        } else if (p[i] == U'[') {
            const size_t open = i++;
            t.kind = Token::set;
            if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) {
                t.negated = true;
                ++i;
            }
            const size_t first = i;
            for (; i < p.size() && (p[i] != U']' || i == first); ++i) {
                char32_t from = p[i];
                if (from == U'\\' && i + 1 < p.size())
                    from = p[++i];
                char32_t to = from;
                if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
                    i += 2;
                    to = p[i];
                    if (to == U'\\' && i + 1 < p.size())
                        to = p[++i];
                    if (to < from) {
                        problem = "the range in the [...] at character " + std::to_string(open + 1) + " runs backwards";
                        return {};
                    }
                }
                t.ranges.emplace_back(from, to);
            }
            if (i >= p.size()) {
                problem = "the [ at character " + std::to_string(open + 1) + " is not closed by ] (write \\[ for a bracket)";
                return {};
            }
        } else {
            t.c = p[i];
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

std::string globProblem(std::string_view pattern)
{
    std::string problem;
    tokens(pattern, problem);
    return problem;
}

// Left to right; a star first matches nothing and, when what follows fails, takes one more
// character. Only the last star need be retried: whatever an earlier one took, the later one
// can take instead, so this is linear in practice and never worse than pattern times text.
bool globMatches(std::string_view pattern, std::string_view text)
{
    std::string problem;
    const std::vector<Token> p = tokens(pattern, problem);
    if (!problem.empty())
        return false;
    bool valid = true;
    const std::vector<char32_t> s = characters(text, valid);
    size_t pi = 0, si = 0;
    size_t starAt = p.size(), starText = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi].kind == Token::star) {
            starAt = pi++;
            starText = si;
        } else if (pi < p.size() && p[pi].accepts(s[si])) {
            ++pi;
            ++si;
        } else if (starAt < p.size()) {
            pi = starAt + 1;
            si = ++starText;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi].kind == Token::star)
        ++pi;
    return pi == p.size();
}

}  // namespace kplx::job
