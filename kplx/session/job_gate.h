// What a job file decides for each meter of a load (kplx load --job): the slot it is in, and
// whether it may be loaded: its answer to "VERSION" must match the job's meter-versions, a
// serial with an ok load of this job and database is not loaded again under reload = "refuse",
// and no more than the job's quota of ok loads are made. Loads already on record (the log and
// the database, counted once by id) and this run's own count alike. The meters' threads ask it
// at once, so it keeps its counts under a lock; without a job it lets everything through.
#pragma once

#include "kplx/common/meter_report.h"
#include "kplx/job/job_file.h"
#include "kplx/platform/threads.h"
#include "kplx/record/claims.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kplx {

class JobGate {
public:
    JobGate() = default;
    explicit JobGate(const job::JobOptions *job) : job_(job) {}
    JobGate(const JobGate &) = delete;
    JobGate &operator=(const JobGate &) = delete;

    bool active() const { return job_ != nullptr; }
    std::string name() const { return job_ ? job_->job.value : std::string(); }
    bool hasSlots() const { return job_ && job_->slots.isSet(); }
    // The slot at `location` (as shown); "" when the job has none there, or no slots.
    std::string slotAt(const std::string &location) const;
    // Whether a meter is the job's to load: in one of its slots, or anywhere without slots.
    bool takes(const MeterIdentity &meter) const { return !hasSlots() || !meter.slot.empty(); }
    // A device at a port the job's slots leave out: reported once as ignored (SKIP), no record.
    MeterReport ignored(const MeterIdentity &meter) const;
    // "A1 at 1-2.1, A2 at 1-2.2", for the messages that name them.
    std::string slotList() const;
    bool wantsVersion() const { return job_ && job_->meterVersions.isSet(); }

    // An ok load of this job on record before this run (the same id counts once).
    void countEarlier(const std::string &id, const std::string &serial, const std::string &databaseSha256,
                      const std::string &jobSha256);

    // Before a meter's transfer: a wrong version or a reload refused, else nothing. Its report
    // has the outcome, the message and its detail; the caller names the meter.
    std::optional<MeterReport> refusal(const std::string &serial, bool hasVersion, const std::string &version) const;
    // A place under the quota for a transfer about to start, or the refusal (quota-reached).
    // A dry run only looks. Each place taken is given back with done().
    std::optional<MeterReport> reserve(bool dryRun);
    void done(const std::string &serial, bool ok);

    // The job's promises kept across stations: with claims, reserve() claims each load there
    // (its record's id in `recordId`), and settle() settles it once the record is in the log.
    // `fallback` (offline = "count-locally") answers when `claims` cannot; each load it allows
    // says so.
    void useClaims(std::unique_ptr<record::Claims> claims, std::unique_ptr<record::Claims> fallback,
                   const std::string &station, const std::string &databaseSha256);
    bool keepsPromises() const { return hasQuota() || refuses(); }
    bool refuses() const { return job_ && job_->reload.value == job::Reload::refuse; }
    std::optional<MeterReport> reserve(const std::string &serial, std::string &recordId);
    void settle(const std::string &recordId, bool ok);
    // " (counted locally: ...)" for a load the fallback allowed; "" otherwise.
    std::string claimNote(const std::string &recordId) const;
    // The claims' store could not be asked at the last claim: why; "" otherwise.
    std::string plantProblem() const;
    // The job's ok loads known to the claims' store (every station's); nullopt without one.
    std::optional<uint64_t> plantOkLoads();

    bool hasQuota() const { return job_ && job_->quota.isSet(); }
    uint64_t quota() const { return hasQuota() ? job_->quota.value : 0; }
    uint64_t okLoads() const;
    bool quotaReached() const;
    // Loads that may still start: the quota less the ok loads and those under way.
    uint64_t placesLeft() const;

private:
    const job::JobOptions *job_ = nullptr;
    mutable platform::Mutex mutex_;
    std::set<std::string> earlierIds_;
    std::set<std::string> loadedSerials_;   // ok loads of this job and its database, as shown
    uint64_t okLoads_ = 0;
    uint64_t underWay_ = 0;

    std::optional<MeterReport> answered(const record::ClaimAnswer &answer);
    std::unique_ptr<record::Claims> claims_;
    std::unique_ptr<record::Claims> fallback_;
    std::string station_;
    std::string databaseSha256_;
    std::map<std::string, record::ClaimRequest> claimed_;   // by record id, until settled
    std::map<std::string, std::string> localNotes_;         // loads the fallback allowed
    std::string plantProblem_;
    bool plantFull_ = false;   // the store said the quota's ok loads are made
};

}  // namespace kplx
