// kplx log push LOG --db CONNECTION: sends the log's records that the database lacks (each
// unless its id is there), and says how many were sent, were there already, and failed. What
// a station left waiting at its exit, or a log brought from a station without a network, goes
// into the plant's database this way.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace kplx {

// Not in exit_codes.h yet: the database could not be reached, or records were not stored.
constexpr int kExitDatabase = 10;

struct LogPushOptions {
    std::string log;
    std::string connection;   // --db, else KPLX_DB
};

// `kplx log` and its `push`, filling `options`; returns `log`, which is set when it was used.
CLI::App *addLogCommand(CLI::App &app, LogPushOptions &options);

int runLogPush(const LogPushOptions &options);

}  // namespace kplx
