// Where a load's results go, for each way the output options combine: which sinks, in the order
// they hear each step (the log before its database copy, the screen before the document), and
// the terminal asked only when stdout is for people.
#include "kplx/output/event_lines.h"
#include "kplx/output/json_document.h"
#include "kplx/output/live_lines.h"
#include "kplx/output/plain_lines.h"
#include "kplx/output/quiet_lines.h"
#include "kplx/session/plant_db_sink.h"
#include "kplx/session/log_sink.h"
#include "kplx/session/sinks.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace {

// Counts calls to the terminal question below; each case resets it and then checks only whether
// makeSinks asked at all, not how many times.
int terminalAsked = 0;
// Passed to makeSinks as the terminal question: each counts its call, then answers yes (this one)
// or no (the next).
bool aTerminal()
{
    ++terminalAsked;
    return true;
}
bool notATerminal()
{
    ++terminalAsked;
    return false;
}

// Names a sink by its dynamic type; a type not listed falls back to the implementation's own type
// name, so an unexpected sink still shows up in the failure message.
std::string sinkKind(const kplx::Sink &sink)
{
    const std::type_info &t = typeid(sink);
    if (t == typeid(kplx::LiveLines))
        return "live";
    if (t == typeid(kplx::PlainLines))
        return "plain";
    if (t == typeid(kplx::QuietLines))
        return "quiet";
    if (t == typeid(kplx::EventLines))
        return "events";
    if (t == typeid(kplx::JsonDocument))
        return "document";
    if (t == typeid(kplx::LogSink))
        return "log";
    if (t == typeid(kplx::PlantDbSink))
        return "database";
    return t.name();
}

// One row of the table: a label for failure messages, the options it sets, the terminal answer,
// the sinks expected in order, and whether the terminal is asked.
struct OutputCase {
    const char *options;
    std::function<void(kplx::LoadOptions &)> set;
    bool (*terminal)();
    std::vector<std::string> sinks;
    bool asksTerminal;
};

TEST(Sinks, EachCombinationOfOutputOptionsGetsItsSinksInOrder)
{
    using O = kplx::LoadOptions;
    // In every row the terminal is asked exactly when a live or plain sink results, and the log
    // and database sinks come before the screen ones.
    const std::vector<OutputCase> cases = {
        {"(none), on a terminal", [](O &) {}, aTerminal, {"live"}, true},
        {"(none), into a notATerminal", [](O &) {}, notATerminal, {"plain"}, true},
        {"--quiet", [](O &o) { o.quiet = true; }, aTerminal, {"quiet"}, false},
        {"--json", [](O &o) { o.json = true; }, aTerminal, {"quiet", "document"}, false},
        {"--json --watch", [](O &o) { o.json = o.watch = true; }, aTerminal, {"events"}, false},
        {"--json-lines", [](O &o) { o.jsonLines = true; }, aTerminal, {"events"}, false},
        {"--log", [](O &o) { o.log = "l.jsonl"; }, notATerminal, {"log", "plain"}, true},
        {"--log --db --json", [](O &o) { o.log = "l.jsonl", o.db = "DSN=p", o.json = true; }, notATerminal,
         {"log", "database", "quiet", "document"}, false},
        {"--log --db --watch, on a terminal", [](O &o) { o.log = "l.jsonl", o.db = "DSN=p", o.watch = true; }, aTerminal,
         {"log", "database", "live"}, true},
        {"--log --db --json-lines --watch", [](O &o) { o.log = "l.jsonl", o.db = "DSN=p", o.jsonLines = o.watch = true; },
         notATerminal, {"log", "database", "events"}, false},
    };
    for (const OutputCase &c : cases) {
        // Fresh default options each time, with only the file set, so the row's setter alone
        // decides the sinks.
        kplx::LoadOptions options;
        options.file = "meter.exe";
        c.set(options);
        // Reset here so one row's count cannot leak into the next row's check.
        terminalAsked = 0;
        const kplx::SinkList sinks = kplx::makeSinks(options, c.terminal);
        std::vector<std::string> kinds;
        for (const auto &s : sinks.members())
            kinds.push_back(sinkKind(*s));
        EXPECT_EQ(c.sinks, kinds) << c.options;
        EXPECT_EQ(c.asksTerminal, terminalAsked > 0) << c.options;
    }
}

}  // namespace
