// The events of --json-lines (and of --json with --watch): one JSON object a line on stdout,
// written and flushed as each thing happens, so that a sequencer reacts at once. Each has
// "event" and "time" (UTC) first:
//   start     the file is read: file, databaseBytes, blocks, databaseSha256, dryRun, station,
//             kplxVersion, watch
//   (with a job file, every event about a meter has its slot (or null) and the job's name too)
//   found     a meter (a candidate) is taken up: serial, location
//   skipped   a device left alone: serial, location, message
//   waiting   a meter waits: serial, location, for ("slot" or "retry"), message
//   loading   its transfer starts: serial, location, attempt, attempts
//   progress  every 10 % of its blocks: serial, location, attempt, percent, blocksSent, blocks
//   result    a meter's end: its record (common/meter_record.h) under "record"
//   idle      the station waits for meters: loads, failed, lastFailure (its record, or null),
//             databaseWaiting (records not yet in the database; null without --db)
//   database  the database's sender has news (unreachable, connected again, a record refused):
//             message, waiting
//   stopping  a stop was asked for: cause, message
//   end       the last: exitCode, error (null, or why nothing was loaded), summary (or null)
#pragma once

#include "kplx/common/meter_record.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace kplx {

class EventWriter {
public:
    explicit EventWriter(std::FILE *out = stdout) : out_(out) {}
    // Each event to `to` instead, with its line (no line end): a page's feed.
    using Feed = std::function<void(const Json &event, const std::string &line)>;
    explicit EventWriter(Feed to) : out_(nullptr), to_(std::move(to)) {}
    void write(const Json &event);   // one line, flushed

private:
    std::FILE *out_;
    Feed to_;
};

Json event(const char *name);                              // {"event": name, "time": now}
// And its serial and location; with a job (its name as shown), its slot and the job's name.
Json meterEvent(const char *name, const MeterIdentity &meter, const std::optional<std::string> &job);
Json stoppingEvent(const std::string &cause, const std::string &message);
Json resultEvent(const Record &record);
Json endEvent(int exitCode, const std::string &error, const Json &summary);

}  // namespace kplx
