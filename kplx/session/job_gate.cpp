// A job's slots, its version rule, its reload rule and its quota, applied meter by meter.
#include "kplx/session/job_gate.h"

#include "kplx/common/device_text.h"
#include "kplx/job/job_rules.h"
#include "kplx/platform/random_id.h"

namespace kplx {

// Looks the location up in the job's slots only when there are slots and a location to look up; a
// location no slot names also gives "".
std::string JobGate::slotAt(const std::string &location) const
{
    if (!hasSlots() || location.empty())
        return "";
    return job::slotOf(*job_, location).value_or("");
}

MeterReport JobGate::ignored(const MeterIdentity &meter) const
{
    MeterReport r;
    r.meter() = meter;
    // The message depends on whether the system reported a port: without one the meter cannot be
    // in any slot, so it says so instead of naming a port.
    r.message = meter.location.empty() ? "the system does not tell where it is plugged in, so it is in none of job " +
                                             name() + "'s slots: ignored"
                                       : "port " + meter.shownLocation() + " is none of job " + name() + "'s slots: ignored";
    return r;
}

std::string JobGate::slotList() const
{
    std::string list;
    // Builds "name at location" pairs, joined by ", ", in the order the job lists its slots;
    // without a job the list is "".
    if (job_)
        for (const job::Slot &s : job_->slots.value)
            list += (list.empty() ? "" : ", ") + s.name + " at " + s.location;
    return list;
}

void JobGate::countEarlier(const std::string &id, const std::string &serial, const std::string &databaseSha256,
                           const std::string &jobSha256)
{
    platform::Locked held(mutex_);
    // The id is the deduplication key: a record seen in both the log and the database counts once,
    // because a second insert fails and returns here.
    if (!earlierIds_.insert(id).second)
        return;
    ++okLoads_;
    // Every earlier ok load counts toward the quota, but the serial only counts for reload =
    // "refuse" when that load used the same database as this job.
    if (!serial.empty() && databaseSha256 == jobSha256)
        loadedSerials_.insert(serial);
}

std::optional<MeterReport> JobGate::refusal(const std::string &serial, bool hasVersion, const std::string &version) const
{
    if (!job_)
        return std::nullopt;
    MeterReport r;
    const std::string shownVersion = shownText(version);
    // The version check reads only the job, so it runs before the lock; a meter that gave no
    // version is checked as nullopt rather than as "".
    if (!job::versionAllowed(*job_, hasVersion ? std::optional<std::string>(shownVersion) : std::nullopt)) {
        std::string allowed;
        for (const std::string &p : job_->meterVersions.value)
            allowed += (allowed.empty() ? "" : ", ") + ("\"" + p + "\"");
        r.outcome = Outcome::wrongVersion;
        r.message = "its version is not one job " + name() + " loads: nothing sent";
        r.detail = (hasVersion ? "it answered \"" + shownVersion + "\"" : std::string("it gave no version")) +
                   "; the job's meter-versions: " + allowed;
        return r;
    }
    platform::Locked held(mutex_);
    // Only a non-empty serial can match; the lookup uses the serial as shown, the form done()
    // stores.
    if (job_->reload.value == job::Reload::refuse && !serial.empty() && loadedSerials_.count(shownText(serial)) > 0) {
        r.outcome = Outcome::alreadyLoaded;
        r.message = "loaded already for job " + name() + ": not loaded again";
        r.detail = "an ok record of this job and database exists, and the job says reload = \"refuse\" (" + job_->path +
                   ":" + std::to_string(job_->reload.line) + ")";
        return r;
    }
    return std::nullopt;
}

std::optional<MeterReport> JobGate::reserve(bool dryRun)
{
    if (!hasQuota())
        return std::nullopt;
    platform::Locked held(mutex_);
    // A dry run takes no place, so it compares against ok loads alone. Example: quota 5, okLoads_
    // 3, underWay_ 2: a real load sees 5 and is refused, while a dry run sees 3 and passes.
    const uint64_t taken = okLoads_ + (dryRun ? 0 : underWay_);
    if (taken < job_->quota.value) {
        underWay_ += dryRun ? 0 : 1;
        return std::nullopt;
    }
    MeterReport r;
    r.outcome = Outcome::quotaReached;
    r.message = "job " + name() + " has its quota of " + std::to_string(job_->quota.value) + " ok loads: not loaded";
    // The detail explains a refusal caused only by loads under way, e.g. "3 loaded and 2 loading".
    if (underWay_ > 0 && okLoads_ < job_->quota.value)
        r.detail = std::to_string(okLoads_) + " loaded and " + std::to_string(underWay_) + " loading";
    return r;
}

void JobGate::done(const std::string &serial, bool ok)
{
    if (!job_)
        return;
    platform::Locked held(mutex_);
    // Gives back the place reserve() took; the zero guard keeps the unsigned count from wrapping
    // if done() is called without a matching place.
    if (hasQuota() && underWay_ > 0)
        --underWay_;
    if (!ok)
        return;
    ++okLoads_;
    if (!serial.empty())
        loadedSerials_.insert(shownText(serial));
}

uint64_t JobGate::okLoads() const
{
    platform::Locked held(mutex_);
    return okLoads_;
}

bool JobGate::quotaReached() const
{
    if (!hasQuota())
        return false;
    platform::Locked held(mutex_);
    // Loads under way are not counted here, so this is true only once the ok loads themselves
    // reach the quota, or the store said so.
    return plantFull_ || okLoads_ >= job_->quota.value;
}

uint64_t JobGate::placesLeft() const
{
    if (!hasQuota())
        return UINT64_MAX;
    platform::Locked held(mutex_);
    const uint64_t taken = okLoads_ + underWay_;
    // Example: quota 10, 6 ok and 3 under way gives 1. Without a quota, UINT64_MAX stands for no
    // limit.
    return plantFull_ || taken >= job_->quota.value ? 0 : job_->quota.value - taken;
}

void JobGate::useClaims(std::unique_ptr<record::Claims> claims, std::unique_ptr<record::Claims> fallback,
                        const std::string &station, const std::string &databaseSha256)
{
    // Takes no lock, so it must be called before any meter thread calls reserve() or settle().
    claims_ = std::move(claims);
    fallback_ = std::move(fallback);
    station_ = station;
    databaseSha256_ = databaseSha256;
}

// A claim for a load about to start, in the store every station of the job asks.
std::optional<MeterReport> JobGate::reserve(const std::string &serial, std::string &recordId)
{
    // Without a store, or with neither a quota nor a refusing reload, the run uses the local count
    // of reserve(false) instead.
    if (!claims_ || !keepsPromises())
        return reserve(false);
    record::ClaimRequest request;
    request.job = name();
    request.databaseSha256 = databaseSha256_;
    request.serial = shownText(serial);
    request.station = station_;
    request.claimId = platform::newRecordId();
    request.once = refuses();
    if (hasQuota())
        request.quota = job_->quota.value;
    bool full = false;
    if (hasQuota()) {   // this station's own count first: no need to ask the store
        platform::Locked held(mutex_);
        // Checks the local count under the lock, then releases it before the store call so other
        // meters are not held while the store is asked.
        full = plantFull_ || okLoads_ + underWay_ >= job_->quota.value;
    }
    if (full) {
        record::ClaimAnswer reached;
        reached.kind = record::ClaimAnswer::Kind::quotaReached;
        return answered(reached);
    }
    record::ClaimAnswer answer = claims_->claim(request);
    std::string note;
    // Only an unreachable answer goes to the fallback; a refusal from the store stands. The note
    // records which store answered.
    if (answer.kind == record::ClaimAnswer::Kind::unreachable && fallback_) {
        note = " (counted locally: " + claims_->where() + " did not answer: " + answer.problem + ")";
        answer = fallback_->claim(request);
    }
    std::optional<MeterReport> refused = answered(answer);
    if (refused)
        return refused;
    recordId = request.claimId;
    platform::Locked held(mutex_);
    // A granted claim shows the store answered, so any earlier problem line is cleared.
    plantProblem_.clear();
    underWay_ += hasQuota() ? 1 : 0;
    // Keeps the request so settle() can later present the same claim id, job and serial to the
    // store.
    claimed_[recordId] = request;
    if (!note.empty())
        localNotes_[recordId] = note;
    return std::nullopt;
}

std::optional<MeterReport> JobGate::answered(const record::ClaimAnswer &a)
{
    using Kind = record::ClaimAnswer::Kind;
    if (a.kind == Kind::granted)
        return std::nullopt;
    MeterReport r;
    switch (a.kind) {
    case Kind::granted: break;
    case Kind::alreadyLoaded:
        r.outcome = Outcome::alreadyLoaded;
        r.message = "loaded already for job " + name() + ": not loaded again";
        r.detail = "loaded ok at station " + shownText(a.station) + (a.time.empty() ? "" : " at " + a.time) +
                   ", and the job says reload = \"refuse\" (" + job_->path + ":" + std::to_string(job_->reload.line) + ")";
        break;
    case Kind::beingLoaded:
        r.outcome = Outcome::alreadyLoaded;
        r.message = "being loaded at station " + shownText(a.station) + " for job " + name() + ": not loaded here";
        r.detail = "the job says reload = \"refuse\" (" + job_->path + ":" + std::to_string(job_->reload.line) +
                   "); if that load fails, plug the meter in again";
        break;
    case Kind::quotaReached: {
        r.outcome = Outcome::quotaReached;
        r.message = "job " + name() + " has its quota of " + std::to_string(job_->quota.value) + " ok loads: not loaded";
        // Asks the store again for every station's count, which may also set plantFull_, to
        // explain whether the remaining places are held by loads still under way.
        const std::optional<uint64_t> ok = plantOkLoads();
        if (ok && *ok < job_->quota.value)
            r.detail = std::to_string(*ok) + " loaded ok so far at every station; the other places are held by loads under way";
        break;
    }
    case Kind::unreachable: {
        r.outcome = Outcome::plantUnreachable;
        r.message = "cannot claim this load: " + claims_->where() + " does not answer; nothing sent";
        r.detail = a.problem;
        platform::Locked held(mutex_);
        // Kept so plantProblem() can report the store being away until a later claim is granted.
        plantProblem_ = a.problem;
        break;
    }
    }
    return r;
}

void JobGate::settle(const std::string &recordId, bool ok)
{
    record::ClaimRequest request;
    {
        platform::Locked held(mutex_);
        auto it = claimed_.find(recordId);
        if (it == claimed_.end())
            return;
        request = it->second;
        // The claim is removed under the lock, so a second settle() of the same id returns early
        // and does not settle twice.
        claimed_.erase(it);
    }
    // A load the fallback allowed must be settled in the fallback, where it was claimed.
    const bool local = !claimNote(recordId).empty();
    // Not told: the claim stays held until the next start settles it from the log.
    (void)(local ? fallback_ : claims_)->settle(request, ok);
    if (ok && hasQuota())
        plantOkLoads();
}

std::string JobGate::claimNote(const std::string &recordId) const
{
    platform::Locked held(mutex_);
    auto it = localNotes_.find(recordId);
    return it == localNotes_.end() ? "" : it->second;
}

std::string JobGate::plantProblem() const
{
    platform::Locked held(mutex_);
    return plantProblem_;
}

// Asks the store; a quota whose ok loads are all made stops the station.
std::optional<uint64_t> JobGate::plantOkLoads()
{
    if (!claims_)
        return std::nullopt;
    const std::optional<uint64_t> ok = claims_->okLoads(name());
    // plantFull_ is never reset, so once set, quotaReached() and placesLeft() report the job full
    // for the rest of the run.
    if (ok && hasQuota() && *ok >= job_->quota.value) {
        platform::Locked held(mutex_);
        plantFull_ = true;
    }
    return ok;
}

}  // namespace kplx
