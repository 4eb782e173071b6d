// kplx job init and kplx job check: write a job file for FILE, or check one.
#include "kplx/commands/job.h"
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"

#include "kplx/files/database_file.h"
#include "kplx/common/device_text.h"
#include "kplx/common/exit_codes.h"
#include "kplx/job/job_file.h"
#include "kplx/job/job_rules.h"
#include "kplx/job/new_job.h"
#include "kplx/files/output_file.h"
#include "kplx/platform/sha256.h"
#include "kplx/session/selection.h"
#include "kplx/link/link.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kplx {

namespace {

namespace fs = std::filesystem;

// Implements kplx job init and check, and hooks in claims. init reads FILE as a database, hashes
// its bytes, names FILE relative to the job's folder, turns the meter candidates attached now into
// slots, renders the job with job::newJobText, then parses that text back and writes it only if it
// parses: to stdout, or to an OUT that must not exist yet. check reads a job, reads and hashes its
// file through checkJobFile, and prints describeJob's summary; both helpers are also used from
// outside through job.h. JobCommand holds the option values CLI11 fills, and run picks the
// subcommand that was parsed.
std::string databaseHash(const DatabaseFile &file)
{
    // Only the database's size bytes from its offset are hashed, not the rest of the file.
    return platform::sha256Hex(file.view.image + file.view.offset, file.view.size);
}

// FILE as a job at `jobPath` names it: relative to the job's folder, so that the job and its
// file can move together. Absolute where no relative path reaches it (another drive, or a
// folder that is a link elsewhere).
std::string fileForJob(const std::string &file, const std::string &jobPath)
{
    const fs::path f = fs::u8path(file);
    const fs::path jobFolder = fs::u8path(jobPath).parent_path();
    // An absolute FILE, or a job with no folder part (stdout, or a bare name such as WO.toml),
    // keeps FILE exactly as given.
    if (f.is_absolute() || jobFolder.empty())
        return file;
    std::error_code e;
    // With the working folder /home/a, FILE data/meter.exe and a job at jobs/WO.toml, this gives
    // /home/a/data/meter.exe against /home/a/jobs, so relative is ../data/meter.exe.
    const fs::path absolute = fs::absolute(f, e).lexically_normal();
    const fs::path relative = absolute.lexically_relative(fs::absolute(jobFolder, e).lexically_normal());
    // equivalent confirms the relative path really reaches FILE from the job's folder, which a
    // purely lexical path cannot promise; generic form writes forward slashes.
    if (!e && !relative.empty() && fs::equivalent(jobFolder / relative, f, e) && !e)
        return relative.generic_u8string();
    // No usable relative path: the job names FILE absolutely.
    return absolute.u8string();
}

// Each meter candidate plugged in now, as `kplx list` finds them: from what the system tells,
// nothing opened. `because` says why there are none.
std::vector<job::AttachedMeter> attachedMeters(std::string &because)
{
    std::string error;
    std::unique_ptr<link::Backend> backend = link::openBackend(error);
    std::vector<link::DeviceInfo> devices;
    // A backend that opens but cannot enumerate reports its own detail as the error.
    if (backend && backend->enumerate(devices) != link::Status::ok)
        error = backend->detail();
    // Any listing error gives a job with no slots, its reason written into the job and also said
    // on stderr.
    if (!error.empty()) {
        because = "The devices could not be listed (" + shownText(error) + "): add slots by hand.";
        std::fprintf(stderr, "kplx: cannot list the devices: %s; the job has no slots\n", error.c_str());
        return {};
    }
    std::vector<job::AttachedMeter> meters;
    for (const link::DeviceInfo &d : devices) {
        // Only devices whose descriptors mark them as meter candidates become slots.
        if (!isCandidate(d))
            continue;
        // A slot is a USB location, so a device without one is reported and skipped.
        if (d.location.empty()) {
            std::fprintf(stderr, "kplx: %s: the system does not tell where it is plugged in, so it has no slot\n",
                         d.serial.empty() ? ("device " + std::to_string(d.index)).c_str() : shownText(d.serial).c_str());
            continue;
        }
        meters.push_back({d.location, shownText(d.serial)});
    }
    // Set only when none qualified, so a job with slots carries no such reason.
    if (meters.empty())
        because = "No meter was attached when this job was written: add a slot per socket, or leave [slots] out.";
    return meters;
}

std::string baseName(const std::string &path)
{
    const fs::path name = fs::u8path(path).filename();
    const std::string stem = name.stem().u8string();
    // meter.exe gives meter; when the stem is empty the whole file name is used.
    return stem.empty() ? name.u8string() : stem;
}

std::string orDefault(bool set, const std::string &value, const std::string &fallback)
{
    // orDefault(false, "", "2 ms") gives "2 ms (not set: the default)"; an unset value itself is
    // never shown.
    return set ? value : fallback + " (not set: the default)";
}

}  // namespace

JobCommand::JobCommand(CLI::App &app)
{
    command_ = app.add_subcommand("job", "Write or check a job file: what a station may load, and where");
    // Exactly one of init, check or claims must follow job.
    command_->require_subcommand(1);
    init_ = command_->add_subcommand("init", "Write a job for FILE: its hash, and a slot for each meter attached now");
    init_->add_option("FILE", file_, "a packed utility, or with --raw the database itself")->required()->type_name("FILE");
    init_->add_option("-o,--output", output_, "write the job here, never over an existing file (default: stdout)")
        ->type_name("OUT");
    init_->add_flag("--raw", raw_, "FILE is the database itself, not a packed utility");
    init_->add_option("--name", name_, "the job's name: the work order or lot (default: FILE's name)")->type_name("JOB");
    check_ = command_->add_subcommand("check", "Check a job file and its file's hash; say what the job allows");
    check_->add_option("JOB", jobFile_, "the job file (JOB.toml)")->required()->type_name("FILE");
    // claims fills claimsOptions_, which run later hands to runClaimsCommand.
    claims_ = addClaimsCommand(*command_, claimsOptions_);
    setHelps();
}

void JobCommand::setHelps()
{
    const std::vector<HelpExample> examples = {
        {"kplx job init meter.exe --name WO-1187 -o WO-1187.toml",
         "a job for meter.exe with a slot for each meter attached now"},
        {"kplx job check WO-1187.toml", "whether the job is good and its file is the one it names, and what it allows"},
    };
    const std::vector<HelpExitCode> codes = {{0, "success"},
                                             {1, "usage; also OUT exists already"},
                                             {2, "FILE, the job or OUT cannot be read or written, or the job is not good"}};
    HelpPage init;
    init.notes = "Slots are named S1, S2, ... in the order of the meters' USB locations; nothing is opened. The "
                 "other keys are written as comments that explain them: remove the # to set one.";
    init.examples = {examples[0], {"kplx job init --raw meter.db", "the job on stdout, for a database file"}};
    init.exitCodes = codes;
    setHelp(*init_, init);
    HelpPage check;
    check.examples = {examples[1], {"kplx job check /srv/jobs/WO-1187.toml > /dev/null && echo good", "in a script: the exit code says"}};
    check.exitCodes = codes;
    setHelp(*check_, check);
    HelpPage job;
    job.examples = examples;
    job.exitCodes = codes;
    setHelp(*command_, job);
}

bool JobCommand::chosen() const { return command_->parsed(); }

// check is the fallback: with one subcommand required, neither init nor claims parsed means check
// was.
int JobCommand::run() const { return init_->parsed() ? init() : claims_->parsed() ? runClaimsCommand(claimsOptions_) : check(); }

int JobCommand::init() const
{
    // Checked before FILE is read, so a refusal costs nothing; symlink_status also counts a
    // dangling link as existing.
    if (!output_.empty()) {
        std::error_code e;
        if (fs::exists(fs::symlink_status(fs::u8path(output_), e)))
            return commandFailure(kExitUsage, output_ + " exists: kplx job init does not write over a job (remove it, or choose "
                                                 "another -o)");
    }
    const DatabaseFile file = readDatabaseFile(file_, raw_);
    if (!file.ok())
        return commandFailure(kExitFile, file.error);

    job::NewJob j;
    j.name = name_.empty() ? baseName(file_) : name_;
    // Relative to OUT's folder; with stdout OUT is empty and FILE stays as given.
    j.file = fileForJob(file_, output_);
    j.sha256 = databaseHash(file);
    j.raw = raw_;
    j.databaseBytes = file.view.size;
    // attachedMeters writes noSlotsBecause only when it returns no meters.
    j.meters = attachedMeters(j.noSlotsBecause);
    const std::string text = job::newJobText(j);

    // What init writes must be a job that check and load accept as it stands.
    const std::string shown = output_.empty() ? "the job" : output_;
    // Parsing the generated text keeps init from writing a job that check or load would reject; on
    // failure nothing reaches stdout or OUT.
    const job::JobRead written = job::parseJob(text, shown);
    if (!written.ok()) {
        for (const std::string &e : written.errors)
            std::fprintf(stderr, "kplx: %s\n", e.c_str());
        return commandFailure(kExitUsage, "no job written");
    }
    if (output_.empty()) {
        std::fputs(text.c_str(), stdout);
        return kExitOk;
    }
    OutputFile out(output_, output_);
    // The chain stops at the first failing step of create, write and commit, and that step's error
    // is reported.
    if (!out.create(0644) || !out.write(reinterpret_cast<const uint8_t *>(text.data()), text.size()) || !out.commit())
        return commandFailure(kExitFile, out.error());
    std::string slots;
    // The summary lists slots as parsed back, so it shows what check will see.
    for (const job::Slot &s : written.job.slots.value)
        slots += (slots.empty() ? "" : ", ") + s.name + " at " + s.location;
    std::printf("wrote %s: job %s, %s; check it with: kplx job check %s\n", output_.c_str(), j.name.c_str(),
                slots.empty() ? "no slots (any port)" : ("slots " + slots).c_str(), output_.c_str());
    return kExitOk;
}

int JobCommand::check() const
{
    const job::JobRead read = job::readJob(jobFile_);
    if (!read.ok()) {
        for (const std::string &e : read.errors)
            std::fprintf(stderr, "kplx: %s\n", e.c_str());
        // Each error is already printed, so only the exit code is left.
        return kExitFile;
    }
    DatabaseFile file;
    // A non-zero code means checkJobFile has already said the fault.
    if (int code = checkJobFile(read.job, file))
        return code;
    describeJob(read.job, file, true);
    return kExitOk;
}

int checkJobFile(const job::JobOptions &j, DatabaseFile &file)
{
    // Both the file path and whether it is raw come from the job, not the command line.
    file = readDatabaseFile(j.filePath, j.raw.value);
    if (!file.ok())
        return commandFailure(kExitFile, j.path + ":" + std::to_string(j.file.line) + ": file: " + file.error);
    const job::FileVerdict verdict = job::fileMatchesJob(j, "'" + j.filePath + "'", databaseHash(file));
    return verdict.matches ? kExitOk : commandFailure(kExitFile, verdict.message);
}

void describeJob(const job::JobOptions &j, const DatabaseFile &file, bool commandLine)
{
    std::string versions, slots, fixed;
    // Patterns A and B give: an answer matching "A" or "B".
    for (const std::string &p : j.meterVersions.value)
        versions += (versions.empty() ? "an answer matching " : " or ") + ("\"" + p + "\"");
    for (const job::Slot &s : j.slots.value)
        slots += (slots.empty() ? "" : ", ") + s.name + " at " + s.location;
    // The options this job fixes, which kplx load may not repeat on its command line.
    for (const job::SharedSetting &s : job::sharedSettings(j))
        fixed += (fixed.empty() ? "" : ", ") + s.option;

    std::printf("job %s (%s) is good\n", j.job.value.c_str(), j.path.c_str());
    std::printf("  file            %s: %s, a %u-byte database in %llu blocks\n", j.filePath.c_str(),
                j.raw.value ? "the database itself" : "a packed utility", file.view.size,
                static_cast<unsigned long long>(file.view.dataFrames()));
    std::printf("  sha256          %s: the file's database\n", j.sha256.value.c_str());
    std::printf("  station         %s\n", orDefault(j.station.isSet(), j.station.value, "the host name").c_str());
    std::printf("  latency         %s\n",
                orDefault(j.latencyMs.isSet(), std::to_string(j.latencyMs.value) + " ms", "2 ms").c_str());
    std::printf("  retries         %s\n", orDefault(j.retries.isSet(), std::to_string(j.retries.value), "0").c_str());
    std::printf("  meter versions  %s\n", orDefault(j.meterVersions.isSet(), versions, "any answer").c_str());
    std::printf("  quota           %s\n",
                orDefault(j.quota.isSet(), std::to_string(j.quota.value) + " ok loads of this job", "none").c_str());
    std::printf("  reload          %s\n", j.reload.value == job::Reload::refuse
                                              ? "refused: a meter with an ok record of this job and database is not loaded again"
                                              : "allowed");
    // The offline rule is shown only when a quota or a reload refusal makes it matter.
    if (j.quota.isSet() || j.reload.value == job::Reload::refuse)
        std::printf("  offline         %s\n", j.offline.value == job::Offline::countLocally
                                                  ? "count-locally: with the plant database away, loads are counted in the log"
                                                  : "fail-closed: with the plant database away, nothing is loaded");
    std::printf("  slots           %s\n",
                j.slots.isSet() ? (slots + "; a meter at any other port is ignored").c_str() : "any port (no [slots])");
    // Only kplx job check passes commandLine true; other callers skip this line.
    if (commandLine && !fixed.empty())
        std::printf("  the command line may not also give %s\n", fixed.c_str());
}

}  // namespace kplx

namespace kplx {

Command defineJob(CLI::App &app)
{
    // Shared so the runner keeps the JobCommand, and the values CLI11 writes into it, alive; its
    // constructor added the job subcommand fetched here.
    auto command = std::make_shared<JobCommand>(app);
    return {app.get_subcommand("job"), [command] { return command->run(); }};
}

}  // namespace kplx
