// A job's promises kept across every station: before a meter's DATABASE frame its load is
// claimed where every station sharing the job looks (the plant's database, or without one the
// claims file beside a log several stations on one host share), so that a quota is never
// overshot and, under reload = "refuse", a meter is never loaded twice. A claim names the
// record its load will write; once that record is in the log the claim is settled: kept for an
// ok load, given back for any other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kplx::record {

struct ClaimRequest {
    std::string job;
    std::string databaseSha256;   // the job's database
    std::string serial;           // shown form; "" for a device without one
    std::string station;          // shown form
    std::string claimId;          // the id the load's record will carry
    bool once = false;            // reload = "refuse": one ok load per serial and database
    std::optional<uint64_t> quota;
};

struct ClaimAnswer {
    enum class Kind {
        granted,
        alreadyLoaded,   // an ok load of this serial (station and time say where and when)
        beingLoaded,     // a load of this serial under way at `station`
        quotaReached,
        unreachable,     // the claim could not be made or refused: `problem` says why
    };
    Kind kind = Kind::granted;
    std::string station;
    std::string time;
    std::string problem;
};

class Claims {
public:
    virtual ~Claims() = default;
    virtual ClaimAnswer claim(const ClaimRequest &request) = 0;
    // The load's record is in the log: an ok load keeps its claim, any other gives it back.
    // False when the store could not be told: the claim stays until settled at the next start
    // (from the log) or by a supervisor, which holds a place rather than free one wrongly.
    virtual bool settle(const ClaimRequest &request, bool ok) = 0;
    // The job's ok loads known to the store; nullopt when it cannot tell.
    virtual std::optional<uint64_t> okLoads(const std::string &job) = 0;
    // Where the claims are kept, for messages: "the plant database", "LOG.claims".
    virtual std::string where() const = 0;
};

}  // namespace kplx::record
