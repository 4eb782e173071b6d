// meter-versions' patterns: what matches a meter's VERSION answer, and what is not a pattern.
#include "kplx/job/glob.h"

#include <gtest/gtest.h>

namespace {

using kplx::job::globMatches;
using kplx::job::globProblem;

struct Case {
    const char *pattern;
    const char *text;
    bool matches;
};

TEST(Glob, MatchesTheWholeAnswer)
{
    const Case cases[] = {
        {"KPLX Meter V2.*", "KPLX Meter V2.10", true},
        {"KPLX Meter V2.*", "KPLX Meter V2.", true},          // * takes nothing too
        {"KPLX Meter V2.*", "KPLX Meter V3.00", false},
        {"KPLX Meter V2.*", "xKPLX Meter V2.10", false},      // anchored at the start
        {"KPLX Meter V2.1", "KPLX Meter V2.10", false},       // and at the end
        {"KPLX Meter V2.1?", "KPLX Meter V2.10", true},
        {"KPLX Meter V2.1?", "KPLX Meter V2.1", false},       // ? is exactly one character
        {"*V2.*beta*", "KPLX V2.10 beta 3", true},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},   // no runaway backtracking
        {"*", "", true},
        {"", "", true},
        {"", "x", false},
        {"kplx*", "KPLX Meter", false},                         // case counts
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.matches, globMatches(c.pattern, c.text)) << c.pattern << " / " << c.text;
}

TEST(Glob, SetsAndRanges)
{
    const Case cases[] = {
        {"V2.[0-4]*", "V2.3", true},          {"V2.[0-4]*", "V2.5", false},
        {"V2.[!0-4]", "V2.5", true},          {"V2.[^0-4]", "V2.3", false},
        {"V[23].0", "V3.0", true},            {"V[23].0", "V4.0", false},
        {"[]]", "]", true},                   {"[!]]", "]", false},   // ] first in a set is itself
        {"[a-]", "-", true},                  {"[-a]", "-", true},    // so is - at either end
        {"V2[.]1", "V2.1", true},             {"V2[.]1", "V2x1", false},
        {"[*]", "*", true},                   {"[*]", "x", false},    // no wildcard inside a set
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.matches, globMatches(c.pattern, c.text)) << c.pattern << " / " << c.text;
}

TEST(Glob, EscapesAndCharactersNotBytes)
{
    EXPECT_TRUE(globMatches("V2\\*", "V2*"));
    EXPECT_FALSE(globMatches("V2\\*", "V2.10"));
    EXPECT_TRUE(globMatches("a\\\\b", "a\\b"));
    EXPECT_TRUE(globMatches("Z\xC3\xA4hler ?", "Z\xC3\xA4hler \xE2\x82\xAC"));   // ? takes a whole 3-byte character
    EXPECT_TRUE(globMatches("[\xC3\xA4-\xC3\xB6]", "\xC3\xB6"));                  // a range of characters
    // The shown form of an odd byte is text like any other.
    EXPECT_TRUE(globMatches("V2\\\\x0D", "V2\\x0D"));
}

TEST(Glob, NotAPatternSaysWhy)
{
    EXPECT_EQ("", globProblem("KPLX Meter V2.[0-9]*"));
    EXPECT_NE(std::string::npos, globProblem("V2.[0-9").find("not closed"));
    EXPECT_NE(std::string::npos, globProblem("V2.[]").find("not closed"));
    EXPECT_NE(std::string::npos, globProblem("V[9-0]").find("backwards"));
    EXPECT_NE(std::string::npos, globProblem("V2\\").find("lone \\"));
    EXPECT_NE(std::string::npos, globProblem("V2\xFF").find("UTF-8"));
    EXPECT_FALSE(globMatches("V2.[0-9", "V2.[0-9"));   // a broken pattern matches nothing
}

}  // namespace
