// A load's sinks, built from its options.
#include "kplx/session/sinks.h"

#include "kplx/common/device_text.h"
#include "kplx/output/event_lines.h"
#include "kplx/output/json_document.h"
#include "kplx/output/live_lines.h"
#include "kplx/output/plain_lines.h"
#include "kplx/output/quiet_lines.h"
#include "kplx/output/service_sink.h"
#include "kplx/platform/service_notify.h"
#include "kplx/platform/terminal.h"
#include "kplx/session/plant_db_sink.h"
#include "kplx/session/log_sink.h"
#include "kplx/session/station_page.h"

namespace kplx {

namespace {

std::optional<std::string> jobShown(const LoadOptions &o)
{
    return o.hasJob() ? std::optional<std::string>(shownText(o.job.job.value)) : std::nullopt;
}

// Stdout is events, people's lines, or nothing but failures.
std::unique_ptr<Sink> screenFor(const LoadOptions &o, bool (*liveTerminal)())
{
    if (o.events())
        return std::make_unique<EventLines>(jobShown(o));
    if (!o.human())
        return std::make_unique<QuietLines>(o.watch);
    const bool colour = platform::colourWanted(false);   // PASS and FAIL, and FAIL on a live line
    if (!liveTerminal())
        return std::make_unique<PlainLines>(o.watch, colour);
    ProgressOutput output;
    output.colour = colour;
    return std::make_unique<LiveLines>(o.watch, output);
}

}  // namespace

SinkList makeSinks(const LoadOptions &o, bool (*liveTerminal)())
{
    SinkList sinks;
    if (!o.log.empty()) {
        auto log = std::make_unique<LogSink>(o.log);
        const LogSink &taken = *log;
        sinks.add(std::move(log));
        if (!o.db.empty())
            sinks.add(std::make_unique<PlantDbSink>(o.db, o.log, taken));
    }
    sinks.add(screenFor(o, liveTerminal));
    if (o.json && !o.events())   // with --watch, --json is events: a shift keeps no document
        sinks.add(std::make_unique<JsonDocument>(o.file, o.dryRun));
    if (o.watch && !o.listen.empty()) {
        ListenSettings where;
        std::string unused;   // the command line checked it
        parseListen(o.listen, where, unused);
        where.tokenFile = o.tokenFile;
        sinks.add(std::make_unique<StationPage>(jobShown(o), where));
    }
    // Only the station is a service; a batch load run by one is an ordinary program.
    if (o.watch && platform::serviceManagerListens())
        sinks.add(std::make_unique<ServiceSink>(systemServiceManager()));
    return sinks;
}

}  // namespace kplx
