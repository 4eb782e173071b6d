// A station's left claims settled from its log at its start.
#include "kplx/record/claim_settling.h"

#include "kplx/platform/process_id.h"
#include "kplx/record/log_reader.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

namespace kplx::record {

std::string claimOwner(const std::string &host, long pid) { return host + " " + std::to_string(pid); }

namespace {

// The results of the records with these ids in the log, one pass.
bool resultsInLog(const std::string &logPath, std::map<std::string, std::string> &results, std::string &error)
{
    std::error_code e;
    if (!std::filesystem::exists(std::filesystem::u8path(logPath), e))
        return true;
    LogReader reader;
    if (!reader.open(logPath, error))
        return false;
    LogRecord r;
    while (reader.next(r)) {
        auto it = results.find(r.row.id);
        if (it == results.end())
            continue;
        const nlohmann::json record = nlohmann::json::parse(r.text, nullptr, false);
        it->second = record.is_object() && record.value("result", "") == "ok" ? "ok" : "failed";
    }
    error = reader.readError();
    return error.empty();
}

}  // namespace

SettledClaims settleLeftClaims(PlantClaims &claims, const std::string &station, const std::string &logPath,
                               const std::string &host, long pid)
{
    SettledClaims out;
    std::vector<OpenClaim> open;
    odbc::Status s = claims.openClaims(station, open);
    if (!s.ok) {
        out.problem = s.text();
        return out;
    }
    if (open.empty())
        return out;
    std::map<std::string, std::string> results;
    for (const OpenClaim &c : open)
        results[c.claimId] = "";
    if (!resultsInLog(logPath, results, out.problem))
        return out;
    const std::string me = claimOwner(host, pid);
    for (const OpenClaim &c : open) {
        const std::string &result = results[c.claimId];
        const size_t space = c.owner.rfind(' ');
        const bool here = space != std::string::npos && c.owner.substr(0, space) == host;
        const long ownerPid = here ? std::atol(c.owner.c_str() + space + 1) : 0;
        bool released = false;
        if (result == "ok")
            s = claims.markOk(c.claimId);
        else if (!result.empty() || (here && c.owner != me && !platform::processRuns(ownerPid)))
            s = claims.release(c.claimId, released);
        else {
            ++out.left;
            continue;
        }
        if (!s.ok) {
            out.problem = s.text();
            return out;
        }
        out.kept += result == "ok" ? 1 : 0;
        out.released += released ? 1 : 0;
    }
    return out;
}

}  // namespace kplx::record
