// Where a load's results go, each way one sink: the terminal's live lines or plain lines, the
// quiet lines of --quiet and --json, the events of --json-lines, the --json document, the log
// and the database's copy. A load builds its list of sinks once from its options
// (session/sinks.h) and tells it everything that happens; each sink does its part and lets the
// rest go by, so nothing else asks which outputs were chosen.
#pragma once

#include "kplx/common/meter_record.h"
#include "kplx/common/meter_report.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kplx {

// FILE read: what it holds.
struct FileFacts {
    uint32_t databaseBytes = 0;
    uint64_t blocks = 0;
    std::string databaseSha256;
};

// The run opened, as its start event says it (text in the shown form).
struct RunStart {
    std::string file;
    FileFacts database;
    bool dryRun = false;
    std::string station;
    std::string kplxVersion;
    bool watch = false;
    std::optional<std::string> job;   // the job's name, with a job
    std::string page;                 // the station's page, "http://127.0.0.1:8080/", with --listen
};

// The station falls idle: its line, and the counts its idle event gives.
struct IdleState {
    std::string line;
    unsigned loads = 0;
    size_t failed = 0;
    Record lastFailure;                           // the last failed meter's record, or null
    std::optional<size_t> databaseWaiting;        // with --db
};

// The station's loop has come round (at least every look while it runs): its counts now, as its
// idle line gives them.
struct StationTurn {
    size_t loaded = 0;                      // loaded (or, with --dry-run, would load)
    size_t failed = 0;
    std::optional<size_t> databaseWaiting;  // with --db
};

// What the database's sender has to say.
struct DatabaseNews {
    enum class Kind {
        connected,   // it answers (again): for people only
        notice,      // anything else it says: on stderr
        backlog,     // what waits changed while it is away: an event only
    };
    Kind kind = Kind::notice;
    std::string text;
    size_t waiting = 0;   // records not yet stored
};

// The run's end as the sinks fill it in and say it.
struct RunEnd {
    int exitCode = 0;
    std::string error;                           // why nothing was loaded; "" once meters were tried
    bool metersTried = false;                    // false: the run failed in its opening
    Json summary;                              // summaryJson (output/summary.h); null when no meter was tried
    std::vector<MeterIdentity> recordsMissing;   // the log's
    int64_t databaseWaiting = -1;                // the database's (-1 without --db)
    std::vector<std::string> databaseRefused;
};

// Every step a sink may hear, in the order a run goes; each does nothing unless a sink says.
class Sink {
public:
    virtual ~Sink() = default;

    // The opening.
    virtual void fileRead(const FileFacts &) {}
    virtual bool open(std::string & /*error*/) { return true; }   // false: the run cannot keep its records
    virtual void starting(RunStart &) {}   // each fills in its part of the start
    virtual void started(const RunStart &) {}
    virtual void refused(int /*exitCode*/, const std::string & /*error*/) {}   // a command line kplx cannot take

    // The meters while they load. `name` heads a meter's line.
    virtual void meterStarted(const std::string & /*name*/, const MeterProgress &, const MeterIdentity &) {}
    virtual void meterEnded(const MeterProgress &, const MeterReport &) {}   // its thread is done
    virtual void meterGone(const MeterProgress &) {}                         // reported: its line goes
    virtual void update() {}          // at most ten times a second
    virtual void finishMeters() {}    // the last look; lines written from now on go below
    virtual void showSlots(const std::vector<std::string> & /*slots*/) {}   // the job's, as shown
    virtual void meterLeft(const MeterIdentity &) {}                        // pulled out

    // A meter's end. kept() comes first, for the sinks that keep records; result() then says it.
    virtual void skipped(const MeterReport &) {}   // a device left alone: no record
    virtual void ignored(const MeterReport &report) { skipped(report); }   // outside the job's slots
    virtual void kept(const MeterReport &, const Record &) {}
    virtual void result(const MeterReport &, const Record &) {}
    virtual void namedByError(const Record &) {}   // a device the run's error names: the error is its line

    // Lines.
    virtual void say(const std::string & /*text*/) {}        // for people only, on stdout
    virtual void complain(const std::string & /*text*/) {}   // on stderr after "kplx: ", whatever else is shown
    virtual void status(const std::string & /*text*/) {}     // the station's line below the meters ("" for none)
    virtual void idle(const IdleState &) {}
    virtual void turned(const StationTurn &) {}   // the station's loop is alive: not for people
    virtual void stopping(const std::string & /*cause*/, const std::string & /*text*/) {}
    virtual void database(const DatabaseNews &) {}

    // The database's sender: its news told to `to`; `claims` heads its backlog's line.
    virtual void poll(Sink & /*to*/, const std::string & /*claims*/) {}
    virtual std::string backlog() const { return ""; }   // "database: 3 records waiting" while it is away
    virtual std::optional<size_t> recordsWaiting() const { return std::nullopt; }
    virtual bool lostRecords() const { return false; }   // a record the log could not take

    // The end: closing() lets each fill in its part, ended() says it.
    virtual void closing(RunEnd &) {}
    virtual void ended(const RunEnd &) {}
};

}  // namespace kplx
