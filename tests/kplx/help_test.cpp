// Every command's help as a user reads it: no line wider than 80 columns, every option that
// takes a value stating its default, two examples or more, and only the exit codes that command
// can return.
#include "kplx_run.h"

#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace kplxtest;

namespace {

struct Page {
    std::vector<std::string> command;   // after "kplx"
    std::set<int> exitCodes;            // none: the top level, which sends the reader to each command's
};

const std::vector<Page> &pages()
{
    static const std::vector<Page> all = {
        {{}, {}},
        {{"load"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 130}},
        {{"list"}, {0, 1, 3, 4, 130}},
        {{"info"}, {0, 1, 2}},
        {{"pack"}, {0, 1, 2, 130}},
        {{"job"}, {0, 1, 2}},
        {{"job", "init"}, {0, 1, 2}},
        {{"job", "check"}, {0, 1, 2}},
        {{"station"}, {0, 1, 2, 4, 8, 9, 130}},
        {{"station", "check"}, {0, 1, 2}},
        {{"station", "run"}, {0, 1, 2, 4, 8, 9, 130}},
        {{"report"}, {0, 1, 2, 10}},
        {{"board"}, {0, 1, 2}},
        {{"log"}, {0, 1, 2, 10}},
        {{"log", "push"}, {0, 1, 2, 10}},
        {{"doctor"}, {0, 1}},
        {{"completion"}, {0, 1}},
    };
    return all;
}

std::string nameOf(const Page &p)
{
    std::string name = "kplx";
    for (const std::string &word : p.command)
        name += " " + word;
    return name;
}

// Each option's entry: its name column and its whole text.
struct Entry {
    std::string name;
    std::string text;
};

std::vector<Entry> optionEntries(const std::vector<std::string> &lines)
{
    std::vector<Entry> entries;
    for (const std::string &line : lines) {
        if (line.rfind("  -", 0) == 0) {
            const size_t gap = line.find("  ", 2);
            entries.push_back({line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2),
                               gap == std::string::npos ? "" : line.substr(gap)});
        } else if (!entries.empty() && line.rfind(std::string(24, ' '), 0) == 0) {
            entries.back().text += " " + line.substr(24);
        } else if (line == "Examples:" || line == "Exit codes:") {
            break;   // the options are over
        }
    }
    return entries;
}

class Help : public KplxTest {
protected:
    // Each page run once for all the tests.
    std::string help(const Page &p)
    {
        static std::map<std::string, std::string> seen;
        auto it = seen.find(nameOf(p));
        if (it != seen.end())
            return it->second;
        std::vector<std::string> args = p.command;
        args.push_back("--help");
        Ran r = kplx(args);
        EXPECT_EQ(0, r.code) << nameOf(p);
        EXPECT_EQ("", r.err) << nameOf(p);
        return seen[nameOf(p)] = r.out;
    }
};

TEST_F(Help, EveryLineFitsEightyColumns)
{
    for (const Page &p : pages())
        for (const std::string &line : linesOf(help(p)))
            EXPECT_LE(line.size(), 80u) << nameOf(p) << ": " << line;
}

TEST_F(Help, EveryOptionThatTakesAValueStatesItsDefault)
{
    const std::regex takesValue(R"(.* [A-Z][A-Z]*$)");   // "--retries N", "-p, --port LOCATION"
    size_t valued = 0;
    for (const Page &p : pages()) {
        for (const Entry &e : optionEntries(linesOf(help(p)))) {
            if (!std::regex_match(e.name, takesValue))
                continue;
            ++valued;
            const bool stated = e.text.find("default") != std::string::npos || e.text.find("(required") != std::string::npos;
            EXPECT_TRUE(stated) << nameOf(p) << ": " << e.name << " does not state its default:" << e.text;
        }
    }
    EXPECT_GE(valued, 18u);   // the parse found them all: load has ten, report four, job init two
}

TEST_F(Help, EveryPageHasTwoExamplesOrMoreAndOnlyItsOwnExitCodes)
{
    for (const Page &p : pages()) {
        const std::vector<std::string> lines = linesOf(help(p));
        size_t examples = 0;
        std::set<int> codes;
        std::string section;
        for (const std::string &line : lines) {
            if (!line.empty() && line[0] != ' ') {
                section = line;
                continue;
            }
            if (section == "Examples:" && line.rfind("  ", 0) == 0 && line.rfind("      ", 0) != 0)
                ++examples;
            std::smatch m;
            if (section == "Exit codes:" && std::regex_match(line, m, std::regex(R"(  ([0-9]+) +.*)")))
                codes.insert(std::stoi(m[1]));
        }
        EXPECT_GE(examples, 2u) << nameOf(p);
        EXPECT_EQ(p.exitCodes, codes) << nameOf(p);
        // The parser's raw forms are gone: no "FILE FILE REQUIRED", no "N:UINT in [0 - 100]".
        const std::string text = help(p);
        for (const char *raw : {"REQUIRED", ":UINT", ":FLOAT", "Excludes:", "Needs:", ":{"})
            EXPECT_EQ(std::string::npos, text.find(raw)) << nameOf(p) << " shows " << raw;
    }
}

}  // namespace
