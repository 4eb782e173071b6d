// A job's slots, its version rule, its reload rule and its quota, applied meter by meter.
#include "kplx/session/job_gate.h"

#include "kplx/common/device_text.h"
#include "kplx/job/job_rules.h"

namespace kplx {

std::string JobGate::slotAt(const std::string &location) const
{
    if (!hasSlots() || location.empty())
        return "";
    return job::slotOf(*job_, location).value_or("");
}

MeterReport JobGate::ignored(const std::string &serial, const std::string &location) const
{
    MeterReport r;
    r.serial = serial;
    r.location = location;
    r.message = location.empty() ? "the system does not tell where it is plugged in, so it is in none of job " + name() +
                                       "'s slots: ignored"
                                 : "port " + shownText(location) + " is none of job " + name() + "'s slots: ignored";
    return r;
}

std::string JobGate::slotList() const
{
    std::string list;
    if (job_)
        for (const job::Slot &s : job_->slots.value)
            list += (list.empty() ? "" : ", ") + s.name + " at " + s.location;
    return list;
}

void JobGate::countEarlier(const std::string &id, const std::string &serial, const std::string &databaseSha256,
                           const std::string &jobSha256)
{
    platform::Locked held(mutex_);
    if (!earlierIds_.insert(id).second)
        return;
    ++okLoads_;
    if (!serial.empty() && databaseSha256 == jobSha256)
        loadedSerials_.insert(serial);
}

std::optional<MeterReport> JobGate::refusal(const std::string &serial, bool hasVersion, const std::string &version) const
{
    if (!job_)
        return std::nullopt;
    MeterReport r;
    const std::string shownVersion = shownText(version);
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
    const uint64_t taken = okLoads_ + (dryRun ? 0 : underWay_);
    if (taken < job_->quota.value) {
        underWay_ += dryRun ? 0 : 1;
        return std::nullopt;
    }
    MeterReport r;
    r.outcome = Outcome::quotaReached;
    r.message = "job " + name() + " has its quota of " + std::to_string(job_->quota.value) + " ok loads: not loaded";
    if (underWay_ > 0 && okLoads_ < job_->quota.value)
        r.detail = std::to_string(okLoads_) + " loaded and " + std::to_string(underWay_) + " loading";
    return r;
}

void JobGate::done(const std::string &serial, bool ok)
{
    if (!job_)
        return;
    platform::Locked held(mutex_);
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

bool JobGate::quotaReached() const { return hasQuota() && okLoads() >= job_->quota.value; }

uint64_t JobGate::placesLeft() const
{
    if (!hasQuota())
        return UINT64_MAX;
    platform::Locked held(mutex_);
    const uint64_t taken = okLoads_ + underWay_;
    return taken >= job_->quota.value ? 0 : job_->quota.value - taken;
}

}  // namespace kplx
