// The claims file beside a shared log, read and appended under its lock.
#include "kplx/record/log_claims.h"

#include "kplx/platform/host_clock.h"
#include "kplx/platform/process_id.h"
#include "kplx/record/log_reader.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace kplx::record {

namespace {

std::string textOf(const nlohmann::json &o, const char *key)
{
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string loadedKey(const std::string &job, const std::string &sha, const std::string &serial)
{
    return job + '\n' + sha + '\n' + serial;
}

}  // namespace

LogClaims::LogClaims(std::string logPath, std::string host, long pid) : logPath_(std::move(logPath)), host_(std::move(host)), pid_(pid) {}

bool LogClaims::open(std::string &error)
{
    if (!file_.open(claimsPath(), error)) {
        error = "cannot keep the job's claims beside the log: " + error;
        return false;
    }
    return true;
}

// New claims: each line whole (a line without its newline is still being written; its writer
// holds the lock we hold, so there is none, but a torn line from a crash is passed over).
bool LogClaims::readClaims(std::string &error)
{
    std::ifstream in(std::filesystem::u8path(claimsPath()), std::ios::binary);
    if (!in) {
        error = "cannot read " + claimsPath();
        return false;
    }
    in.seekg(static_cast<std::streamoff>(claimsOffset_));
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())
            break;   // no newline: not a whole line
        claimsOffset_ += line.size() + 1;
        const nlohmann::json c = nlohmann::json::parse(line, nullptr, false);
        if (!c.is_object() || textOf(c, "claim").empty())
            continue;
        Pending p{textOf(c, "job"), textOf(c, "databaseSha256"), textOf(c, "serial"), textOf(c, "station"), textOf(c, "host"),
                  c.value("pid", 0L), c.value("quota", false)};
        pending_[textOf(c, "claim")] = p;
    }
    return true;
}

// New records: each settles its claim; an ok one is a load of its job (and of its meter).
bool LogClaims::readLog(std::string &error)
{
    std::error_code e;
    if (!std::filesystem::exists(std::filesystem::u8path(logPath_), e))
        return true;
    LogReader reader;
    uint64_t end = 0;
    if (!reader.open(logPath_, error) || !reader.size(end) || !reader.seek(logOffset_, logLine_, error))
        return false;
    reader.stopAt(end, true);   // a record being written now is read next time
    LogRecord r;
    while (reader.next(r)) {
        pending_.erase(r.row.id);
        const nlohmann::json record = nlohmann::json::parse(r.text, nullptr, false);
        if (!record.is_object() || textOf(record, "result") != "ok")
            continue;
        const std::string job = textOf(record, "job");
        ++okLoads_[job];
        const std::string serial = textOf(record, "serial");
        if (!serial.empty())
            loaded_[loadedKey(job, textOf(record, "databaseSha256"), serial)] =
                Loaded{textOf(record, "station"), textOf(record, "time")};
    }
    logOffset_ = reader.offset();
    logLine_ = reader.lineNumber();
    error = reader.readError();
    return error.empty();
}

// Claims before records: a claim is written before its load, its record after, so every
// record read has its claim read already.
bool LogClaims::readNew(std::string &error)
{
    if (!readClaims(error) || !readLog(error))
        return false;
    for (auto it = pending_.begin(); it != pending_.end();) {
        const Pending &p = it->second;
        const bool gone = p.host == host_ && p.pid != pid_ && !platform::processRuns(p.pid);
        it = gone ? pending_.erase(it) : std::next(it);
    }
    return true;
}

ClaimAnswer LogClaims::decide(const ClaimRequest &r)
{
    ClaimAnswer a;
    if (r.once && !r.serial.empty()) {
        auto done = loaded_.find(loadedKey(r.job, r.databaseSha256, r.serial));
        if (done != loaded_.end()) {
            a.kind = ClaimAnswer::Kind::alreadyLoaded;
            a.station = done->second.station;
            a.time = done->second.time;
            return a;
        }
        for (const auto &[id, p] : pending_)
            if (p.job == r.job && p.databaseSha256 == r.databaseSha256 && p.serial == r.serial) {
                a.kind = ClaimAnswer::Kind::beingLoaded;
                a.station = p.station;
                return a;
            }
    }
    if (r.quota) {
        uint64_t taken = okLoads_[r.job];
        for (const auto &[id, p] : pending_)
            taken += p.job == r.job && p.counted ? 1 : 0;
        if (taken >= *r.quota)
            a.kind = ClaimAnswer::Kind::quotaReached;
    }
    return a;
}

ClaimAnswer LogClaims::claim(const ClaimRequest &r)
{
    platform::Locked held(mutex_);
    ClaimAnswer answer;
    std::string error;
    const bool ok = file_.appendDecided(
        [&](std::string &line, std::string &why) {
            if (!readNew(why))
                return false;
            answer = decide(r);
            if (answer.kind != ClaimAnswer::Kind::granted)
                return true;
            nlohmann::ordered_json c{{"claim", r.claimId}, {"job", r.job},          {"databaseSha256", r.databaseSha256},
                                     {"serial", r.serial}, {"station", r.station},  {"host", host_},
                                     {"pid", pid_},        {"quota", r.quota.has_value()}, {"time", platform::utcTimestamp()}};
            line = c.dump() + "\n";
            pending_[r.claimId] = Pending{r.job, r.databaseSha256, r.serial, r.station, host_, pid_, r.quota.has_value()};
            return true;
        },
        error);
    if (!ok) {
        pending_.erase(r.claimId);   // not written: not held
        answer = ClaimAnswer();
        answer.kind = ClaimAnswer::Kind::unreachable;
        answer.problem = error;
    }
    return answer;
}

std::optional<uint64_t> LogClaims::okLoads(const std::string &job)
{
    platform::Locked held(mutex_);
    std::string error;
    if (!file_.appendDecided([&](std::string &, std::string &why) { return readNew(why); }, error))
        return std::nullopt;
    return okLoads_[job];
}

}  // namespace kplx::record
