// kplx station check FILE and kplx station run FILE: a station file (its keys in
// job/station_file.h) checked with its job and its database file, or run as the station of
// kplx load --watch with the options the file gives, through the same runStation.
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"
#include "kplx/commands/job.h"
#include "kplx/common/exit_codes.h"
#include "kplx/files/database_file.h"
#include "kplx/job/station_file.h"
#include "kplx/output/console.h"
#include "kplx/record/connection_text.h"
#include "kplx/session/load_options.h"
#include "kplx/station/station.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kplx {

namespace {

// Check and run each keep their own FILE string. defineStation's callback picks between them by
// which subcommand was parsed.
struct StationCommand {
    CLI::App *check = nullptr, *run = nullptr;
    std::string checkFile, runFile;
};

// A setting as the station will have it: from the station file, from its job, or the default.
std::string stationSetting(bool here, bool byJob, const std::string &value, const std::string &fallback)
{
    // The station file wins over the job, and the job wins over the default. For example,
    // here=false, byJob=true and value "2" give "2 (set by the job)". When neither is set, the
    // fallback is shown with " (not set: the default)".
    return here ? value : byJob ? value + " (set by the job)" : fallback + " (not set: the default)";
}

// A database file takes precedence over a database key. Both are shown through read.connection,
// passed through shownConnection.
std::string databaseSaid(const job::StationRead &read)
{
    const job::StationFile &s = read.station;
    if (s.databaseFile.isSet())
        return record::shownConnection(read.connection) + " (from " + s.databaseFilePath + ", readable by its owner only)";
    return s.database.isSet() ? record::shownConnection(read.connection) : "none: the records stay in the log (not set: the default)";
}

std::string pageSaid(const job::StationFile &s)
{
    if (!s.listen.isSet())
        return "none (not set: the default)";
    return "http://" + s.listen.value + "/" + (s.tokenFile.isSet() ? ", its token in " + s.tokenFilePath : ", this machine only");
}

// Reads the station file, then checks its job through checkJobFile, which fills `file`. Any
// nonzero code from that check is returned as it is. Only then are the settings printed and the
// job described.
int checkStation(const std::string &path)
{
    const job::StationRead read = job::readStationFile(path);
    if (!read.ok()) {
        for (const std::string &e : read.errors)
            console::complain(e);
        return kExitFile;
    }
    const job::StationFile &s = read.station;
    const job::JobOptions &j = read.job.job;
    DatabaseFile file;
    if (int code = checkJobFile(j, file))
        return code;
    // The station file's value is used when set, otherwise the job's. When neither is set,
    // stationSetting prints the fallback instead of this value.
    const std::string station = s.station.isSet() ? s.station.value : j.station.value;
    // For example, 2 becomes "2 ms".
    const std::string latency = std::to_string(s.latencyMs.isSet() ? s.latencyMs.value : j.latencyMs.value) + " ms";
    const std::string retries = std::to_string(s.retries.isSet() ? s.retries.value : j.retries.value);
    std::printf("station file %s is good\n", path.c_str());
    std::printf("  station         %s\n", stationSetting(s.station.isSet(), j.station.isSet(), station, "the host name").c_str());
    std::printf("  job             %s\n", s.jobPath.c_str());
    std::printf("  log             %s\n", s.logPath.c_str());
    std::printf("  database        %s\n", databaseSaid(read).c_str());
    std::printf("  page            %s\n", pageSaid(s).c_str());
    std::printf("  latency         %s\n", stationSetting(s.latencyMs.isSet(), j.latencyMs.isSet(), latency, "2 ms").c_str());
    std::printf("  retries         %s\n", stationSetting(s.retries.isSet(), j.retries.isSet(), retries, "0").c_str());
    describeJob(j, file, false);
    return kExitOk;
}

// What kplx load --watch --job JOB --log LOG [--db ...] [--station ...] [--latency ...]
// [--retries ...] would be given; KPLX_DB is not read: the file is the whole station.
LoadOptions stationLoad(const job::StationRead &read)
{
    const job::StationFile &s = read.station;
    // LoadOptions is filled the way the command line of kplx load --watch would fill it. The
    // settings the station file does not give are left as they are for takeJobSettings.
    LoadOptions load;
    load.watch = true;
    load.jobFile = s.jobPath;
    load.log = s.logPath;
    // The connection comes from the station file's read, never from KPLX_DB.
    load.db = read.connection;
    load.station = s.station.value;
    // An empty listen means no page is served.
    load.listen = s.listen.isSet() ? s.listen.value : "";
    load.tokenFile = s.tokenFilePath;
    if (s.latencyMs.isSet())
        load.session.tuning.latencyMs = static_cast<uint8_t>(s.latencyMs.value);
    if (s.retries.isSet())
        load.session.retries = s.retries.value;
    // The job's settings are applied last, after the station file's own.
    takeJobSettings(load, read.job.job);
    return load;
}

void setStationHelps(CLI::App &station, StationCommand &c)
{
    const std::vector<HelpExample> examples = {
        {"kplx station check /etc/kplx/stations/line-3.toml",
         "whether the station, its job and its database file are good, and what it will do"},
        {"kplx station run /etc/kplx/stations/line-3.toml", "the station: load each meter as it is plugged in"},
    };
    const std::vector<HelpExitCode> checkCodes = {
        {0, "success"},
        {1, "usage"},
        {2, "the station file, its job, the job's file or the database file cannot be read or is not good"}};
    // The three assignments below rely on the first three entries of this list being codes 0, 1
    // and 2, in that order.
    std::vector<HelpExitCode> runCodes = loadExitCodes({0, 1, 2, 4, 8, 9, 130});
    runCodes[0].meaning = "success: the station was stopped and every load succeeded";
    runCodes[1].meaning = "usage";
    // For run, code 2 keeps check's meaning and adds the case where the log cannot be written.
    runCodes[2].meaning = checkCodes[2].meaning + "; or the log cannot be written";
    HelpPage check;
    check.notes = "The job is checked as kplx job check does; the database is not connected to.";
    check.examples = {examples[0], {"kplx station check line-3.toml > /dev/null && echo good", "in a script: the exit code says"}};
    check.exitCodes = checkCodes;
    setHelp(*c.check, check);
    HelpPage run;
    run.notes = "The station of kplx load --watch --job JOB --log LOG, with the file's database, station, latency "
                "and retries as --db, --station, --latency and --retries (KPLX_DB is not read): the same lines, "
                "records, exit codes and stop on SIGINT, SIGTERM or SIGHUP.";
    run.examples = {examples[1], {"kplx station run line-3.toml",
                                  "a station file here: the paths it gives are relative to its folder, not to where "
                                  "kplx runs"}};
    run.exitCodes = runCodes;
    setHelp(*c.run, run);
    HelpPage page;
    page.about = "A station file names the job, the log and the plant's database of one station, for a service "
                 "to run: see kplx(1), STATION FILE.";
    page.examples = examples;
    page.exitCodes = runCodes;
    setHelp(station, page);
}

}  // namespace

// Also called by runService. All errors but the last are shown as they are, and the last gets ";
// nothing loaded". This relies on a failed read carrying at least one error, since back() is
// called on the list.
int runStationFile(const std::string &path)
{
    const job::StationRead read = job::readStationFile(path);
    if (!read.ok()) {
        for (size_t i = 0; i + 1 < read.errors.size(); ++i)
            console::complain(read.errors[i]);
        console::complain(read.errors.back() + "; nothing loaded");
        return kExitFile;
    }
    return runStation(stationLoad(read));
}

Command defineStation(CLI::App &app)
{
    auto c = std::make_shared<StationCommand>();
    CLI::App *station = app.add_subcommand("station", "Check or run a station file: the station a service runs");
    station->require_subcommand(1);
    c->check = station->add_subcommand("check", "Check a station file, its job and its database file; say what it runs");
    c->check->add_option("FILE", c->checkFile, "the station file (NAME.toml)")->required()->type_name("FILE");
    c->run = station->add_subcommand("run", "Run the station a station file describes, as kplx load --watch");
    c->run->add_option("FILE", c->runFile, "the station file (NAME.toml)")->required()->type_name("FILE");
    setStationHelps(*station, *c);
    // require_subcommand(1) means that when check was not parsed, run was.
    return {station, [c] { return c->check->parsed() ? checkStation(c->checkFile) : runStationFile(c->runFile); }};
}

}  // namespace kplx
