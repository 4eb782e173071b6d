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

#include <cstdint>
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
    // Whether a meter at `location` is the job's to load: every port without slots.
    bool takes(const std::string &location) const { return !hasSlots() || !slotAt(location).empty(); }
    // A device at a port the job's slots leave out: reported once as ignored (SKIP), no record.
    MeterReport ignored(const std::string &serial, const std::string &location) const;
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
};

}  // namespace kplx
