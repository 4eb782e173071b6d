// A job's earlier ok loads, for its quota and its reload rule: read from the log (--log) and
// from the plant's database (--db), where other stations' loads of the same job are too. The
// two overlap (the database is the log's copy), so a load is counted once by its record's id.
#pragma once

#include "kplx/record/database.h"

#include <string>
#include <vector>

namespace kplx::record {

struct JobLoad {
    std::string id;
    std::string serial;           // shown form; "" when the record has none
    std::string databaseSha256;   // "" when the record has none
};

// The records of `job` in the log at `path` whose result is ok (dry runs are never ok). A log
// that does not exist yet has none. False, with `error`, when it cannot be read.
bool okLoadsInLog(const std::string &path, const std::string &job, std::vector<JobLoad> &loads, std::string &error);

// The same from the table kplx_loads. A failure's text hides the connection's passwords.
odbc::Status okLoadsInDatabase(const std::string &connection, const std::string &job, std::vector<JobLoad> &loads,
                               const DatabaseOptions &options = DatabaseOptions());

}  // namespace kplx::record
