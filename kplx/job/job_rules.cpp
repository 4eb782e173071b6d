// What a job allows: its file's hash, a meter's version, a location's slot, options given twice.
#include "kplx/job/job_rules.h"

#include "kplx/job/glob.h"

#include <algorithm>

namespace kplx::job {

namespace {

// A place as messages print it, "JOB.toml:7".
std::string where(const JobOptions &job, int line) { return job.path + ":" + std::to_string(line); }

}  // namespace

FileVerdict fileMatchesJob(const JobOptions &job, const std::string &file, const std::string &databaseSha256)
{
    FileVerdict v;
    // Without a sha256 nothing matches. The hashes are compared as text and the job's is
    // lower-case, so the database's hash must be given in lower case as well.
    v.matches = job.sha256.isSet() && databaseSha256 == job.sha256.value;
    if (!v.matches)
        v.message = file + " is not the file this job approves: its database's SHA-256 is " + databaseSha256 +
                    ", the job's (" + where(job, job.sha256.line) + ") is " + job.sha256.value;
    return v;
}

bool versionAllowed(const JobOptions &job, const std::optional<std::string> &answer)
{
    if (!job.meterVersions.isSet())
        return true;
    if (!answer)
        return false;   // a meter that does not say cannot be shown to be an allowed one
    // A meter is allowed if any one pattern matches its answer; the order of the patterns does not
    // matter.
    return std::any_of(job.meterVersions.value.begin(), job.meterVersions.value.end(),
                       [&](const std::string &pattern) { return globMatches(pattern, *answer); });
}

std::optional<std::string> slotOf(const JobOptions &job, const std::string &location)
{
    // The location is normalized like the job's slots, so "0x01231" finds the slot at "0x1231"; a
    // location normalLocation refuses finds no slot. The first slot at a location wins.
    const std::string normal = normalLocation(location);
    for (const Slot &s : job.slots.value)
        if (!normal.empty() && s.location == normal)
            return s.name;
    return std::nullopt;
}

std::vector<SharedSetting> sharedSettings(const JobOptions &job)
{
    // `slots` pairs with --port, and `file` with the FILE argument.
    std::vector<SharedSetting> all = {
        {"file", "FILE", job.file.line},          {"raw", "--raw", job.raw.line},
        {"station", "--station", job.station.line}, {"latency", "--latency", job.latencyMs.line},
        {"retries", "--retries", job.retries.line}, {"slots", "--port", job.slots.line},
    };
    // Only what the job sets (line above 0) can clash, and the rest is sorted by line so that
    // givenTwice names the earliest.
    all.erase(std::remove_if(all.begin(), all.end(), [](const SharedSetting &s) { return s.line == 0; }), all.end());
    std::stable_sort(all.begin(), all.end(), [](const SharedSetting &a, const SharedSetting &b) { return a.line < b.line; });
    return all;
}

std::optional<std::string> givenTwice(const JobOptions &job, const std::vector<std::string> &given)
{
    // Only the first clash in the file's order is reported.
    for (const SharedSetting &s : sharedSettings(job))
        if (std::find(given.begin(), given.end(), s.option) != given.end())
            return s.option + " is given on the command line and set by the job (" + where(job, s.line) + ": " + s.key +
                   "); give it in one place";
    return std::nullopt;
}

}  // namespace kplx::job
