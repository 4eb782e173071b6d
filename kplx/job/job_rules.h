// What a job allows, asked by the load for each file and meter: pure functions of the job.
#pragma once

#include "kplx/job/job_file.h"

#include <optional>
#include <string>
#include <vector>

namespace kplx::job {

struct FileVerdict {
    bool matches = false;
    std::string message;   // when it does not: names the file and both hashes
};

// Whether the database that `file` (as shown) carries, of SHA-256 `databaseSha256`, is the one
// the job approves.
FileVerdict fileMatchesJob(const JobOptions &job, const std::string &file, const std::string &databaseSha256);

// Whether a meter that answered "VERSION" with `answer` (as kplx shows it; nullopt when it gave
// none) may be loaded: always without meter-versions, else when a pattern matches the answer.
bool versionAllowed(const JobOptions &job, const std::optional<std::string> &answer);

// The slot at `location` (as kplx shows it); nullopt when the job has no slot there, or no slots.
std::optional<std::string> slotOf(const JobOptions &job, const std::string &location);

// A setting the command line can also give, as this job sets it.
struct SharedSetting {
    std::string key;      // the job's key: "latency"
    std::string option;   // the command line's: "--latency" ("FILE" for the file to load)
    int line = 0;
};

// What the job sets of what the command line can also say, in the file's order.
std::vector<SharedSetting> sharedSettings(const JobOptions &job);

// The refusal when an option in `given` (as sharedSettings names them) is set by the job too:
// "--latency is given on the command line and set by the job (job.toml:7: latency); give it in
// one place". nullopt when nothing is given twice. The load exits 1 with it.
std::optional<std::string> givenTwice(const JobOptions &job, const std::vector<std::string> &given);

}  // namespace kplx::job
