// kplx job init FILE [-o JOB.toml] [--raw] [--name JOB]: writes a job for FILE, its hash and a
// slot for each meter attached now. kplx job check JOB.toml: the job and its file, and what
// the job allows. kplx job claims: the plant database's loads under way.
#pragma once

#include "kplx/commands/job_claims.h"
#include "kplx/job/job_file.h"

#include <string>

namespace CLI {
class App;
}

namespace kplx {

struct DatabaseFile;

// The job's file read into `file` and matched against the job's hash, as kplx job check does:
// kExitOk, or the exit code once the fault is said.
int checkJobFile(const job::JobOptions &job, DatabaseFile &file);

// What kplx job check says of a good job on stdout; `commandLine`: with the options kplx load
// may not also give.
void describeJob(const job::JobOptions &job, const DatabaseFile &file, bool commandLine);

class JobCommand {
public:
    // Adds `job` and its subcommands, with their options and help, to `app`.
    explicit JobCommand(CLI::App &app);
    bool chosen() const;
    int run() const;

private:
    int init() const;
    int check() const;
    void setHelps();

    CLI::App *command_ = nullptr, *init_ = nullptr, *check_ = nullptr, *claims_ = nullptr;
    ClaimsOptions claimsOptions_;
    std::string file_, output_, name_, jobFile_;
    bool raw_ = false;
};

}  // namespace kplx
