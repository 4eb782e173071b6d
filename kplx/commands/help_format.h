// kplx's help pages, one layout for every command, at most 80 columns wide: the usage, what the
// command does, its arguments, its options in groups (each stating its default), notes, two or
// more examples, and only the exit codes the command can return. CLI11 parses; this formats,
// in place of CLI11's own layout with its raw forms ("FILE FILE REQUIRED", "N:UINT in [0 - 100]").
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace kplx {

constexpr size_t kHelpWidth = 80;

struct HelpExample {
    std::string command;   // "kplx load meter.exe"
    std::string what;      // "the one meter attached"
};

struct HelpExitCode {
    int code;
    std::string meaning;
};

struct HelpPage {
    std::string about;                    // after the summary: paragraphs, "\n\n" between them
    std::string notes;                    // after the options
    std::vector<HelpExample> examples;
    std::vector<HelpExitCode> exitCodes;
    std::string exitCodesNote;            // in place of the list (the top level's help)
};

// Gives `cmd` this page. Its options' groups appear in the order they were first used, the
// ungrouped ones (help among them) last, as "Options".
void setHelp(CLI::App &cmd, HelpPage page);

// The exit codes of the codes given, each with the meaning a load gives it.
std::vector<HelpExitCode> loadExitCodes(std::initializer_list<int> codes);

// CLI11's parse error as kplx says it: in lower case, naming the unknown command and the
// nearest one, and pointing to the help of the command being parsed.
std::string parseErrorText(const CLI::App &app, const CLI::ParseError &error, const std::vector<std::string> &args);

}  // namespace kplx
