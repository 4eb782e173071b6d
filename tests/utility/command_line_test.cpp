/*
 * Table-driven tests of three command-line helpers. scanQuietFlag looks for '+Q' in an argument
 * string. skipProgramName returns the arguments that follow a quoted or unquoted program name and
 * its blanks. programPathFromCommandLine copies the program name into a caller's buffer without
 * quotes or trailing blanks, and it refuses names that are empty or do not fit.
 */
#include "utility/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct QuietCase {
    const char *arguments;
    bool quiet;
};

// A scan that looks one character too far, or not at all past a '+', gets one of these wrong.
const QuietCase quietCases[] = {
    {"+Q", true},
    {"x +Q y", true},
    {"abc+Q", true},
    {"+++Q", true},    // the third '+' is not consumed by a test
    {"++Q", false},    // the second '+' is consumed by the first one's test
    {"+q", false},
    {"+ Q", false},
    {"Q", false},
    {"+", false},
    {"", false},
    {"+Z+Q", true},
};

TEST(QuietFlag, PlusDirectlyFollowedByUpperCaseQ)
{
    for (const QuietCase &c : quietCases)
        EXPECT_EQ(c.quiet, scanQuietFlag(c.arguments)) << '"' << c.arguments << '"';
}

struct SplitCase {
    const char *line;
    const char *arguments;
};

// Quoted names may contain spaces and may be followed directly by arguments, tabs count as blanks,
// and an unterminated quote takes the rest of the line.
const SplitCase splitCases[] = {
    {"kplx.exe +Q", "+Q"},
    {"\"C:\\Program Files\\kplx.exe\" +Q", "+Q"},
    {"\"C:\\Program Files\\kplx.exe\"+Q", "+Q"},
    {"kplx.exe", ""},
    {"kplx.exe \t  a b", "a b"},
    {"\"unterminated", ""},
    {"", ""},
};

TEST(ProgramNameSplit, ArgumentsStartAfterNameAndBlanks)
{
    for (const SplitCase &c : splitCases)
        EXPECT_STREQ(c.arguments, skipProgramName(c.line)) << '"' << c.line << '"';
}

struct PathCase {
    const char *line;
    const char *path;
};

// The last case shows that blanks inside the quotes before the closing quote are dropped as well.
const PathCase pathCases[] = {
    {"\"C:\\Program Files\\Quorvel\\kplx.exe\" +Q", "C:\\Program Files\\Quorvel\\kplx.exe"},
    {"C:\\tools\\kplx.exe +Q extra", "C:\\tools\\kplx.exe"},
    {"kplx", "kplx"},
    {"\"kplx.exe\"", "kplx.exe"},
    {"\"kplx.exe   \" x", "kplx.exe"},
};

TEST(ProgramPath, QuotesArgumentsAndTrailingBlanksRemoved)
{
    for (const PathCase &c : pathCases) {
        char path[1024];
        ASSERT_TRUE(programPathFromCommandLine(c.line, path, sizeof path)) << c.line;
        EXPECT_STREQ(c.path, path) << c.line;
    }
}

// A name made only of quotes, or of blanks inside quotes, counts as empty.
TEST(ProgramPath, EmptyLineOrOnlyQuotesGivesNoPath)
{
    char path[64];
    EXPECT_FALSE(programPathFromCommandLine("", path, sizeof path));
    EXPECT_FALSE(programPathFromCommandLine("\"\"", path, sizeof path));
    EXPECT_FALSE(programPathFromCommandLine("\"  \" +Q", path, sizeof path));
}

TEST(ProgramPath, PathLongerThanBufferIsRefusedNotOverrun)
{
    // A 100-character name needs 101 bytes with its terminator, so a 100-byte buffer refuses it;
    // at 99 characters the name fills the buffer exactly.
    std::string line(100, 'a');
    char path[100];
    EXPECT_FALSE(programPathFromCommandLine(line.c_str(), path, sizeof path));
    line.resize(99);
    EXPECT_TRUE(programPathFromCommandLine(line.c_str(), path, sizeof path));
    EXPECT_EQ(99u, std::string(path).size());
}

}  // namespace
