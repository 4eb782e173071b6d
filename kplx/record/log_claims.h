// Claims without a plant database: stations on one host that share a log keep a job's quota
// and reload rule through a claims file beside it (LOG.claims, a JSON line per claim). Each
// claim is decided under that file's lock after reading what is new in it and in the log: an
// ok record of the job is a load made; a claim without a record yet is a load under way; a
// claim whose record is in the log (ok or not) is settled by it; and a claim whose process on
// this host is gone (a station that crashed before its record) is over. So the log's records
// settle every claim, and settle() has nothing to do.
#pragma once

#include "kplx/platform/append_file.h"
#include "kplx/platform/threads.h"
#include "kplx/record/claims.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kplx::record {

class LogClaims : public Claims {
public:
    LogClaims(std::string logPath, std::string host, long pid);

    std::string claimsPath() const { return logPath_ + ".claims"; }
    bool open(std::string &error);

    ClaimAnswer claim(const ClaimRequest &request) override;
    bool settle(const ClaimRequest &, bool) override { return true; }
    std::optional<uint64_t> okLoads(const std::string &job) override;
    std::string where() const override { return claimsPath(); }

private:
    struct Pending {
        std::string job;
        std::string databaseSha256;
        std::string serial;
        std::string station;
        std::string host;
        long pid = 0;
        bool counted = false;
    };
    struct Loaded {
        std::string station;
        std::string time;
    };
    bool readNew(std::string &error);
    bool readClaims(std::string &error);
    bool readLog(std::string &error);
    ClaimAnswer decide(const ClaimRequest &request);

    std::string logPath_;
    std::string host_;
    long pid_;
    platform::AppendFile file_;
    platform::Mutex mutex_;
    // What the files said so far, read on from where each was left.
    uint64_t claimsOffset_ = 0;
    uint64_t logOffset_ = 0;
    uint64_t logLine_ = 0;
    std::map<std::string, Pending> pending_;              // by claim id
    std::map<std::string, uint64_t> okLoads_;             // by job
    std::map<std::string, Loaded> loaded_;                // job, database and serial of an ok load
};

}  // namespace kplx::record
