// What a batch load and the station share around their meters: the opening (FILE read and
// described, the log opened, the backend and -p), the settings each meter's job gets, the
// progress display, where results are said (stdout as --quiet and --json allow, stderr, the
// log), the failure path and the JSON document at the end.
#pragma once

#include "core/database.h"
#include "kplx/files/database_file.h"
#include "kplx/output/progress.h"
#include "kplx/output/report_json.h"
#include "kplx/record/load_log.h"
#include "kplx/session/load_options.h"
#include "kplx/session/meter_job.h"
#include "link/link.h"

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
    int openFile();      // FILE read and described in the summary, the log opened (else exit 2)
    int openBackend();   // the library, and -p checked against what it can tell (else exit 4)

    const LoadOptions &options() const { return o_; }
    const core::DatabaseView &database() const { return file_.view; }
    link::Backend &backend() { return *backend_; }
    const JobSettings &jobSettings() const { return settings_; }   // with the --jobs slots
    ProgressDisplay newDisplay() const;   // live on a terminal, plain lines elsewhere, none with --quiet or --json

    void say(const std::string &text) const;   // stdout, unless --quiet or --json
    // A line for it. A line that cannot be written is said on stderr (the first time), and the
    // meter is named again at the end, in the summary and the JSON: exit 2 whatever the loads did.
    void log(const MeterReport &report);
    bool logFailed() const { return logFailed_; }

    // A run that ends before any meter: the error on stderr and, with --json, in the document.
    int fail(int code, const std::string &error);
    // The run's end: `exitCode` (2 in its place when records are missing from the log), and with
    // --json the document with every meter's report.
    int end(const std::vector<MeterReport> &reports, int exitCode);

private:
    bool openLog(std::string &error);

    const LoadOptions &o_;
    DatabaseFile file_;
    LoadSummary summary_;
    std::unique_ptr<link::Backend> backend_;
    TransferSlots slots_;
    JobSettings settings_;
    LoadLog log_;
    LogContext context_;
    bool logFailed_ = false;
    std::vector<LoadSummary::Missing> recordsMissing_;   // the meters whose records the log lacks
};

}  // namespace kplx
