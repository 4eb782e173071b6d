// What a batch load and the station share around their meters: the opening, step by step (FILE
// read, checked against the job's hash, the log opened, the job's earlier loads counted, the
// outputs started, the backend and -p), the settings each meter's job gets, and the sinks
// (session/sinks.h) each meter's events and result are told to: its record is made once, kept
// by the log, the database's copy and the --json document, then said on the screen or as its
// event. Then the failure path and the end.
#pragma once

#include "core/database.h"
#include "kplx/common/meter_record.h"
#include "kplx/files/database_file.h"
#include "kplx/output/sink_list.h"
#include "kplx/record/plant_claims.h"
#include "kplx/session/plant_db_sink.h"
#include "kplx/session/job_gate.h"
#include "kplx/session/load_options.h"
#include "kplx/session/meter_load.h"
#include "kplx/session/selection.h"
#include "kplx/output/summary.h"
#include "kplx/link/link.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kplx {

class LoadRun {
public:
    explicit LoadRun(const LoadOptions &options);
    LoadRun(const LoadRun &) = delete;
    LoadRun &operator=(const LoadRun &) = delete;

    // The opening: the steps below in this order, the first failure ending it. Each returns
    // kExitOk, or the failure's exit code once fail() has said it.
    int open();
    int readFile();          // FILE read and described (else exit 2)
    int checkJobFile();      // the job approves this database (else exit 2)
    int openLog();           // else exit 2: nothing is loaded that would not be on record
    int keepJobPromises();   // the job's earlier loads counted (its quota reached already: exit 9)
    void start();            // the database's sender starts; the start event
    int openBackend();       // the library, and -p checked against what it can tell (else exit 4)

    const LoadOptions &options() const { return o_; }
    const core::DatabaseView &database() const { return file_.view; }
    link::Backend &backend() { return *backend_; }
    const LoadSettings &loadSettings() const { return settings_; }   // with the --jobs seats and the job
    JobGate &gate() { return gate_; }
    const JobGate &gate() const { return gate_; }
    Sink &sinks() { return sinks_; }   // what happens to the meters, told to every output

    const SlotOf &slotOf() const { return slotOf_; }   // the job's slots, for the selection
    // How a device is named from the moment it is seen: with its slot in the job.
    MeterIdentity identify(const link::DeviceInfo &device) const { return kplx::identify(device, slotOf_); }
    void say(const std::string &text) { sinks_.say(text); }   // for people only
    // A device left alone: its SKIP line, or its event. No record.
    void skipped(const MeterReport &report) { sinks_.skipped(report); }
    void ignored(const MeterReport &report) { sinks_.ignored(report); }   // a device outside the job's slots
    // A meter's end: its record made once and kept, then said. Returns the record.
    Record result(const MeterReport &report);
    bool logFailed() const { return sinks_.lostRecords(); }

    // What the database's sender has to say, told to the outputs; call it often.
    void tellDatabase() { sinks_.poll(claimsLine()); }
    // "database: 3 records waiting" while the database is away; "" otherwise, and without --db.
    std::string plantDbLine() const { return kplx::plantDbLine(claimsLine(), sinks_.backlog()); }
    std::optional<size_t> databaseWaiting() const { return sinks_.recordsWaiting(); }   // with --db

    // A run that ends before any meter: the error on stderr and, with --json, in the document
    // (with the records of `refused`, the devices it names).
    int fail(int code, const std::string &error, const std::vector<MeterReport> &refused = {});
    // The run's end: `exitCode` (2 in its place when records are missing from the log), and with
    // --json the document with every meter's record and the summary, or the end event.
    int end(int exitCode, const MeterSummary &summary);

private:
    void settleClaims(record::PlantClaims &plant);
    std::string claimsLine() const;
    Record record(const MeterReport &report);   // made, kept, and its claim settled

    const LoadOptions &o_;
    DatabaseFile file_;
    std::unique_ptr<link::Backend> backend_;
    TransferSeats seats_;
    LoadSettings settings_;
    RecordContext context_;
    JobGate gate_;
    SlotOf slotOf_;
    SinkList sinks_;
};

}  // namespace kplx
