// What a batch load and the station share around their meters: the opening (FILE read and
// described, checked against the job's hash, the log opened, the job's earlier loads counted,
// the database's sender started, the backend and -p), the settings each meter's job gets, the
// progress display, where results are said (a PASS/FAIL line on stdout for people, FAIL on
// stderr whatever --quiet and --json hide, the record in the log, the --json document and the
// events, then the database's copy), the failure path and the end, where the sender has one
// more try and says what still waits.
#pragma once

#include "core/database.h"
#include "kplx/common/meter_record.h"
#include "kplx/files/database_file.h"
#include "kplx/output/events.h"
#include "kplx/output/progress.h"
#include "kplx/output/report_json.h"
#include "kplx/output/summary.h"
#include "kplx/record/db_sender.h"
#include "kplx/record/load_log.h"
#include "kplx/record/plant_claims.h"
#include "kplx/session/job_gate.h"
#include "kplx/session/load_options.h"
#include "kplx/session/meter_job.h"
#include "kplx/link/link.h"

#include <memory>
#include <string>
#include <vector>

namespace kplx {

class LoadRun {
public:
    explicit LoadRun(const LoadOptions &options);
    LoadRun(const LoadRun &) = delete;
    LoadRun &operator=(const LoadRun &) = delete;

    // The opening, in two steps (a batch load looks for a stop between them). Each returns
    // kExitOk, or the failure's exit code once fail() has said it.
    // FILE read and described in the summary, and the job's database (else exit 2); the log
    // opened (else exit 2); the job's ok loads counted (its quota reached already: exit 9); the
    // database's sender started.
    int openFile();
    int openBackend();   // the library, and -p checked against what it can tell (else exit 4)

    const LoadOptions &options() const { return o_; }
    const core::DatabaseView &database() const { return file_.view; }
    link::Backend &backend() { return *backend_; }
    const JobSettings &jobSettings() const { return settings_; }   // with the --jobs slots and the job
    JobGate &gate() { return gate_; }
    const JobGate &gate() const { return gate_; }
    // Live on a terminal, plain lines elsewhere, events with --json-lines, none with --quiet or --json.
    ProgressDisplay newDisplay();
    EventWriter &events() { return events_; }

    MeterReport inSlot(const MeterReport &report) const;   // with its job slot's name, if any
    // How events name a meter: with its slot and the job's name when there is a job.
    MeterTag tagOf(const MeterReport &report) const;
    void say(const std::string &text) const;   // stdout, for people only (not --quiet, --json, events)
    // A device left alone: its SKIP line, or its event. No record.
    void skipped(ProgressDisplay &display, const MeterReport &report);
    // A meter's end: its record made once, appended to the log, kept for the --json document or
    // written as its event; its PASS or FAIL line. A record the log cannot take is said on stderr
    // (the first time) and its meter named again at the end, in the summary and the JSON: exit 2
    // whatever the loads did. Returns the record.
    Record result(ProgressDisplay &display, const MeterReport &report);
    bool logFailed() const { return logFailed_; }

    // What the database's sender has to say, on stderr or as a `database` event, and with
    // events each change of the records waiting while the database is away; call it often.
    void tellDatabase(ProgressDisplay &display);
    // "database: 3 records waiting" while the database is away; "" otherwise, and without --db.
    std::string databaseLine() const;
    size_t databaseWaiting() const;   // records handed to the sender and not yet stored

    // A run that ends before any meter: the error on stderr and, with --json, in the document
    // (with the records of `refused`, the devices it names).
    int fail(int code, const std::string &error, const std::vector<MeterReport> &refused = {});
    // The run's end: `exitCode` (2 in its place when records are missing from the log), and with
    // --json the document with every meter's record and the summary, or the end event.
    int end(int exitCode, const MeterSummary &summary);

private:
    bool openLog(std::string &error);
    int checkJobFile();
    int keepJobPromises();
    void settleClaims(record::PlantClaims &plant);
    Record record(const MeterReport &report);   // made, logged, sent to the database and kept
    void finishDatabase();
    void tellRefused(const record::SenderStatus &status);

    const LoadOptions &o_;
    DatabaseFile file_;
    LoadSummary summary_;
    std::unique_ptr<link::Backend> backend_;
    TransferSlots slots_;
    JobSettings settings_;
    RecordContext context_;
    LoadLog log_;
    JobGate gate_;
    std::unique_ptr<record::DbSender> sender_;   // with --db, from the log's opening on
    std::string lastDatabaseLine_;               // the last databaseLine() told as an event
    EventWriter events_;
    bool logFailed_ = false;
    std::vector<LoadSummary::Missing> recordsMissing_;   // the meters whose records the log lacks
};

}  // namespace kplx
