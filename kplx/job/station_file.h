// A station file (/etc/kplx/stations/NAME.toml): the station `kplx station run` runs, the
// options of `kplx load --watch --job JOB --log LOG` in one file a service can name. Read into one
// plain value and checked as a whole, with the job it names and the file holding the plant
// database's connection; a setting the job makes too is refused, as on the command line.
//
//   station = "line-3"                    the station's name in every record (default: the host's)
//   job = "WO-1187.toml"                  the job file; relative paths are to this file's folder
//   log = "/var/log/kplx/line-3.jsonl"    each meter's record, a line of JSON
//   database-file = "line-3.db"           the plant database's connection, for its owner alone
//   database = "DSN=plant"                or the connection itself, not both
//   latency = 2                           retries = 1
//   listen = "127.0.0.1:8080"             the station's page; any other address needs:
//   token-file = "line-3.token"           the token its readers show, for its owner alone
#pragma once

#include "kplx/job/job_file.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kplx::job {

struct StationFile {
    std::string path;                    // the station file, as given
    Setting<std::string> station;
    Setting<std::string> job;            // as the file writes it
    Setting<std::string> log;
    Setting<std::string> database;       // the connection itself
    Setting<std::string> databaseFile;   // the file that holds it
    Setting<unsigned> latencyMs;         // 1 to 255
    Setting<unsigned> retries;           // 0 to 100
    Setting<std::string> listen;         // ADDRESS:PORT
    Setting<std::string> tokenFile;
    // job, log, database-file and token-file beside the station file: what is read and written.
    std::string jobPath, logPath, databaseFilePath, tokenFilePath;
};

struct StationRead {
    StationFile station;
    JobRead job;               // the job it names, once the station file itself is good
    std::string connection;    // the plant database's ("" none): database, or database-file's text
    // Each a line of its own, "NAME.toml:LINE: KEY ..." (or the job's), in the file's order;
    // empty when the station, its job and its database file are good.
    std::vector<std::string> errors;
    bool ok() const { return errors.empty(); }
};

// The station file's own keys in `text`; `path` names it in messages and places its paths. Pure.
StationRead parseStationFile(std::string_view text, const std::string &path);

// Reads the station file at `path` (a regular file of at most kMaxJobBytes), then the job it
// names (as readJob) and its database file: a regular file its owner alone may read or change,
// holding one line. The database is not reached.
StationRead readStationFile(const std::string &path);

// The most a database file may hold: a connection string, not a document.
constexpr uint64_t kMaxConnectionBytes = 4096;

}  // namespace kplx::job
