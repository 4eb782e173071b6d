// What kplx load is asked to do, as one plain value: FILE, the meters, how they are loaded and
// where the results go, with what a job file (--job) sets already in place. The batch load and the station (--watch) both run from it.
#pragma once

#include "kplx/job/job_file.h"
#include "kplx/session/selection.h"
#include "kplx/session/transfer.h"

#include <string>
#include <vector>

namespace kplx {

struct LoadOptions {
    std::string file;
    SelectionRequest selection;
    bool raw = false;
    bool force = false;       // --force: --raw takes a Windows program as the database all the same
    bool json = false;
    bool jsonLines = false;   // --json-lines: an event a line as it happens
    bool quiet = false;
    double waitSeconds = 0;   // --wait: how long the selection may take to appear (0: not at all)
    unsigned expect = 0;      // --expect N (with --all): refuse to load fewer
    unsigned jobs = 0;        // --jobs N: transfers at once (0: all)
    bool dryRun = false;
    std::string log;          // --log FILE ("" = none)
    std::string station;      // --station NAME ("" = the host name)
    bool watch = false;       // --watch: the station
    unsigned count = 0;       // --count N (with --watch): stop after N loads (0: until stopped)
    std::string db;           // --db CONNECTION (or KPLX_DB): the records' copy ("" = none); needs --log
    std::string jobFile;      // --job JOB.toml ("" = none)
    std::string listen;       // --listen ADDRESS:PORT (with --watch): the station's page ("" = none)
    std::string tokenFile;    // --token-file FILE: the token the page's readers show
    job::JobOptions job;      // what it says, when given: its file, slots and rules
    SessionOptions session;

    bool events() const { return jsonLines || (json && watch); }   // stdout is events
    bool hasJob() const { return !jobFile.empty(); }
    bool human() const { return !quiet && !json && !jsonLines; }   // stdout is for people
};

// What the job sets, in place of the options it may set: `kplx load --job` and a station file
// take a job the same way.
inline void takeJobSettings(LoadOptions &load, const job::JobOptions &j)
{
    load.job = j;
    load.file = j.filePath;
    load.raw = j.raw.isSet() ? j.raw.value : load.raw;
    load.station = j.station.isSet() ? j.station.value : load.station;
    if (j.latencyMs.isSet())
        load.session.tuning.latencyMs = static_cast<uint8_t>(j.latencyMs.value);
    load.session.retries = j.retries.isSet() ? j.retries.value : load.session.retries;
}

}  // namespace kplx
