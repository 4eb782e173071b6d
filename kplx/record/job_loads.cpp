// A job's earlier ok loads, from the log and from the plant's database.
#include "kplx/record/job_loads.h"

#include "kplx/record/connection_text.h"
#include "kplx/record/log_reader.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace kplx::record {

namespace {

// A value that is not a string reads as "", so such a record never matches a job or an ok result.
std::string textOf(const nlohmann::json &value) { return value.is_string() ? value.get<std::string>() : std::string(); }

}  // namespace

bool okLoadsInLog(const std::string &path, const std::string &job, std::vector<JobLoad> &loads, std::string &error)
{
    std::error_code e;
    // A missing log has no loads and is not an error. The error_code overload keeps a filesystem
    // fault from throwing; exists then returns false, and that also counts as no log.
    if (!std::filesystem::exists(std::filesystem::u8path(path), e))
        return true;
    LogReader reader;
    if (!reader.open(path, error))
        return false;
    LogRecord r;
    while (reader.next(r)) {
        // Parsed without exceptions: a line that is not JSON gives a non-object and is passed
        // over.
        const nlohmann::json record = nlohmann::json::parse(r.text, nullptr, false);
        if (!record.is_object() || textOf(record["job"]) != job || textOf(record["result"]) != "ok")
            continue;
        loads.push_back({r.row.id, textOf(record["serial"]), textOf(record["databaseSha256"])});
    }
    // Loads found before a read error stay in `loads` even when false is returned.
    error = reader.readError();
    return error.empty();
}

odbc::Status okLoadsInDatabase(const std::string &connection, const std::string &job, std::vector<JobLoad> &loads,
                               const DatabaseOptions &options)
{
    Database db;
    odbc::Status s = db.open(connection, options);
    if (!s.ok)
        return s;
    odbc::Statement query(db.connection());
    if (!(s = query.allocated()).ok)
        return s;
    query.setTimeout(options.queryTimeoutSeconds);   // a driver that ignores it is still bounded by the login
    s = query.executeDirect("SELECT id, serial, database_sha256 FROM kplx_loads WHERE job = ? AND result = 'ok'",
                            {odbc::Param::ofText(job)});
    // One row per pass. The loop ends when fetch finds no row (s stays ok) or when any call fails
    // (s holds that failure).
    for (bool row = true; s.ok;) {
        if (!(s = query.fetch(row)).ok || !row)
            break;
        std::optional<std::string> id, serial, sha;
        // Columns are 1-based in the SELECT's order; a NULL comes back empty and is kept as "".
        if (!(s = query.text(1, id)).ok || !(s = query.text(2, serial)).ok || !(s = query.text(3, sha)).ok)
            break;
        loads.push_back({id.value_or(""), serial.value_or(""), sha.value_or("")});
    }
    // Diagnostics can quote the connection text, so each message is scrubbed before it is
    // returned.
    if (!s.ok)
        for (odbc::Diagnostic &d : s.diagnostics)
            d.message = withoutPasswords(d.message, connection);
    return s;
}

}  // namespace kplx::record
