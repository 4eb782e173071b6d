// Where a load's results go, chosen once from its options: the one place that reads the output
// options (--quiet, --json, --json-lines, --log, --db) and whether stdout is a live terminal.
#pragma once

#include "kplx/output/sink_list.h"
#include "kplx/session/load_options.h"

namespace kplx {

// In the order they hear each step: the log, then the database's copy of what the log took
// (--db needs --log), then the one screen (live lines on a terminal, plain lines elsewhere,
// events, or quiet lines), then the --json document, then, for a station a service manager
// started (NOTIFY_SOCKET), the manager's news.
// `liveTerminal` is asked only when stdout is for people.
SinkList makeSinks(const LoadOptions &options, bool (*liveTerminal)());

}  // namespace kplx
