// kplx load: its options and help; what a job file (--job) sets, taken in; then the batch load,
// or with --watch the station.
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"
#include "kplx/commands/option_checks.h"
#include "kplx/common/exit_codes.h"
#include "kplx/job/job_rules.h"
#include "kplx/output/console.h"
#include "kplx/session/batch_load.h"
#include "kplx/common/listen_address.h"
#include "kplx/session/load_options.h"
#include "kplx/session/sinks.h"
#include "kplx/station/station.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kplx {

namespace {

// Builds kplx load's options and help and runs it. The options fill a LoadOptions inside a
// LoadCommand that the runner shares with CLI11; the latency is parsed into a separate unsigned
// and narrowed into the session's tuning only when the command runs. Before loading, takeJob
// checks the combinations CLI11 cannot express, reads the --job file when given, refuses any
// setting that both the job and the command line give, and copies the job's settings in. The
// runner then passes the options to runStation with --watch, or to runBatchLoad otherwise.
struct LoadCommand {
    LoadOptions load;
    // Parsed as unsigned and checked to 1 to 255, so the uint8_t cast at run time never truncates;
    // starts from the session's default.
    unsigned latency = load.session.tuning.latencyMs;
    // The options a job may set too, to tell which were given on the command line.
    std::vector<std::pair<std::string, CLI::Option *>> shared;
    CLI::Option *log = nullptr;
};

// FILE, and the meters it goes to; returns --all, which --expect needs.
CLI::Option *addChoice(CLI::App &cmd, LoadOptions &load)
{
    // Not required here, since --job may name the file instead; takeJob requires one of them.
    cmd.add_option("FILE", load.file,
                   "a packed utility (its database and \"DATA\" trailer at its end), or with --raw the database "
                   "itself; not with --job, whose file it is")
        ->type_name("FILE");
    cmd.add_option("--job", load.jobFile,
                   "load as the job file JOB.toml says: its file (checked against its SHA-256), slots, meter "
                   "versions, quota and reload rule (see kplx job; default: none)")
        ->type_name("JOB.toml")
        ->group("Which meters");
    const std::string group = "Which meters";
    CLI::Option *serial = cmd.add_option("-s,--serial", load.selection.serials,
                                         "the meter with this serial number, as kplx shows it (\\xNN is a byte); "
                                         "repeatable (default: none)")
                              ->type_name("SERIAL")
                              ->allow_extra_args(false)   // one value each: FILE may follow
                              ->group(group);
    CLI::Option *port = cmd.add_option("-p,--port", load.selection.ports,
                                       "the meter at this USB port: on Linux as sysfs names it (1-2.3), on Windows "
                                       "D2XX's location ID (0x123); with -s, a meter must match both; repeatable "
                                       "(default: none)")
                            ->type_name("LOCATION")
                            ->allow_extra_args(false)
                            ->group(group);
    // -a rejects -s and -p at parse time.
    CLI::Option *all = cmd.add_flag("-a,--all", load.selection.all, "every attached meter (not with -s or -p)")
                           ->excludes(serial)
                           ->excludes(port)
                           ->group(group);
    // Returned so --expect can be made to need --all.
    return all;
}

// Waiting for the meters, and the station.
void addWaiting(CLI::App &cmd, LoadOptions &load, CLI::Option *all)
{
    const std::string group = "Which meters";
    CLI::Option *watch = cmd.add_flag("--watch", load.watch,
                                      "the station: load every meter present, then each meter as it is plugged in, "
                                      "once per plug-in, until Ctrl-C or --count loads")
                             ->group("Station");
    // A refused device is not a load, so --count 5 may see more than five plug-ins.
    cmd.add_option("--count", load.count,
                   "with --watch: stop after N loads; a device refused (not a meter, busy, not checked) is not a "
                   "load (1 to 1000000; default: until stopped)")
        ->check(wholeNumber(1, 1000000))
        ->type_name("N")
        ->needs(watch)
        ->group("Station");
    // Whether ADDRESS needs --token-file is decided later, in takeJob through listenProblem.
    CLI::Option *listen = cmd.add_option("--listen", load.listen,
                                         "with --watch: serve the station's live page at ADDRESS:PORT, with its events "
                                         "(/events), /api/station and /metrics; an address other than loopback needs "
                                         "--token-file (for example 127.0.0.1:8080; default: no page)")
                              ->type_name("ADDRESS:PORT")
                              ->needs(watch)
                              ->group("Station");
    cmd.add_option("--token-file", load.tokenFile,
                   "with --listen: the page's readers show the token FILE holds (Authorization: Bearer, or "
                   "/?token= once); FILE must be readable by its owner only (default: none, loopback only)")
        ->type_name("FILE")
        ->needs(listen)
        ->group("Station");
    // --expect needs --all and rejects --watch, as counting meters applies to one batch.
    cmd.add_option("--expect", load.expect,
                   "with --all: load nothing unless N meters or more can be loaded (1 to 1000; default: any number)")
        ->check(wholeNumber(1, 1000))
        ->type_name("N")
        ->needs(all)
        ->excludes(watch)
        ->group(group);
    // 0.1 to 86400 seconds, and not with --watch, which waits for meters by itself.
    cmd.add_option("--wait", load.waitSeconds,
                   "wait up to SECONDS for the meters chosen (-s, -p, the one meter, or --expect N) to be plugged "
                   "in; exit 3 if they are not (0.1 to 86400; default: no wait; not with --watch)")
        ->check(seconds(0.1, 86400))
        ->type_name("SECONDS")
        ->excludes(watch)
        ->group(group);
}

// How the meters are loaded: the file, retries, the latency timer, how many at once, a dry run.
void addTransfer(CLI::App &cmd, LoadCommand &c)
{
    LoadOptions &load = c.load;
    const std::string group = "How they load";
    CLI::Option *raw = cmd.add_flag("--raw", load.raw, "FILE is the database itself, not a packed utility")->group(group);
    // CLI11 rejects --force unless --raw is given too.
    cmd.add_flag("--force", load.force, "with --raw: send FILE even when it is a Windows program")->needs(raw)->group(group);
    cmd.add_option("--retries", load.session.retries,
                   "start a meter's failed transfer again from DATABASE up to N more times, not after an unplug "
                   "(0 to 100; default 0)")
        ->check(wholeNumber(0, 100))
        ->type_name("N")
        ->group(group);
    // Into c.latency, not the session, so the range check runs on the wider value.
    cmd.add_option("--latency", c.latency,
                   "the bridge's latency timer during the transfer, 1 to 255 ms (default 2); each ACK waits for "
                   "its next expiry: 16 ms, as the bridge comes, loads about 14 % slower; FTDI advises against 1 ms")
        ->check(wholeNumber(1, 255))
        ->type_name("MS")
        ->group(group);
    // At most N transfers at once, 1 to 1000; unset means all at once.
    cmd.add_option("--jobs", load.jobs, "at most N transfers at once; the others wait their turn (1 to 1000; default: "
                                        "all at once)")
        ->check(wholeNumber(1, 1000))
        ->type_name("N")
        ->group(group);
    cmd.add_flag("--dry-run", load.dryRun,
                 "choose and check the meters and ask their version as for a load, but send no DATABASE: say what "
                 "would be loaded")
        ->group(group);
}

// Where the results go: the log, the database, JSON, events, quiet.
void addOutputs(CLI::App &cmd, LoadOptions &load)
{
    const std::string group = "Output";
    cmd.add_option("--log", load.log,
                   "append each meter's record, a line of JSON, to FILE (shared by several kplx; synced); "
                   "nothing is loaded if it cannot be opened (default: no log)")
        ->type_name("FILE")
        ->group(group);
    cmd.add_option("--db", load.db,
                   "with --log: copy each record into the plant's database too, in the background, once the log "
                   "has it; DSN=NAME or an ODBC connection string; a password is never shown (default: $KPLX_DB, "
                   "else none)")
        ->envname("KPLX_DB")
        ->type_name("CONNECTION")
        ->group(group);
    cmd.add_option("--station", load.station, "the station's name in the records (default: the host name)")
        ->type_name("NAME")
        ->group(group);
    CLI::Option *json = cmd.add_flag("--json", load.json,
                                     "print one JSON document at the end and nothing else on stdout; with --watch, "
                                     "events as --json-lines does")
                            ->group(group);
    CLI::Option *lines = cmd.add_flag("--json-lines", load.jsonLines,
                                      "print an event a line on stdout, in JSON, as it happens: a meter found, its "
                                      "load started, every 10 %, its result, the station idle, the end")
                             ->excludes(json)
                             ->group(group);
    // -q rejects both JSON modes, so quiet never meets JSON output.
    cmd.add_flag("-q,--quiet", load.quiet, "print only failures and errors, on stderr")->excludes(json)->excludes(lines)->group(group);
}

// A command line kplx cannot take: said on stderr, and as JSON when JSON is asked for.
int refuse(const LoadOptions &load, int code, const std::string &error)
{
    console::complain(error);
    // The refusal also goes through the sinks built from the options, so --json or --json-lines
    // output carries it too.
    makeSinks(load, [] { return false; }).refused(code, error);   // no terminal to draw on yet
    return code;
}

// FILE or --job, --db with --log, and what the job sets in place of the options it may set: a
// setting comes from one or the other, never both. Returns kExitOk, or the exit code once said.
int takeJob(LoadCommand &c)
{
    LoadOptions &load = c.load;
    // An unusable --listen or --token-file refuses before anything else is read.
    if (const std::string problem = listenProblem(load.listen, load.tokenFile); !problem.empty())
        return refuse(load, kExitUsage, problem);
    if (!load.db.empty() && load.log.empty())
        return refuse(load, kExitUsage, "--db needs --log: each record is written to the log first, and waits there "
                                        "while the database is away (--db may come from KPLX_DB)");
    // The job's rule for its station: a longer name than the database's column would make every
    // record unstorable.
    for (const auto &[name, option] : c.shared)
        if (name == "--station" && option->count() > 0)
            if (const std::string problem = job::nameProblem("--station", load.station); !problem.empty())
                return refuse(load, kExitUsage, problem);
    if (!load.hasJob())
        return load.file.empty() ? refuse(load, kExitUsage, "FILE is required, or --job JOB.toml (see kplx load --help)") : kExitOk;
    const job::JobRead read = job::readJob(load.jobFile);
    if (!read.ok()) {
        // Every error but the last is said as is; the last carries the refusal and "nothing
        // loaded".
        for (size_t i = 0; i + 1 < read.errors.size(); ++i)
            console::complain(read.errors[i]);
        return refuse(load, kExitFile, read.errors.back() + "; nothing loaded");
    }
    // Names of the shared options given on the command line; with --job and --retries 2, --retries
    // lands here and givenTwice refuses it if the job sets retries.
    std::vector<std::string> given;
    for (const auto &[name, option] : c.shared)
        if (option->count() > 0)
            given.push_back(name);
    if (std::optional<std::string> twice = job::givenTwice(read.job, given))
        return refuse(load, kExitUsage, *twice);
    // Only after every check passes are the job's settings copied into the options.
    takeJobSettings(load, read.job);
    return kExitOk;
}

HelpPage loadHelp()
{
    HelpPage page;
    page.about = "With neither -s, -p nor --all, the one attached meter is loaded. Several meters load in "
                 "parallel. Only a device whose USB description is the meter's, or one named with -s or -p, is "
                 "ever opened; others are left alone.";
    page.notes = "Each meter ends with a line: PASS, FAIL or SKIP, its serial number and port, and what happened; "
                 "a failure says what to do. With --log or --dry-run each meter is asked its version (\"VERSION\") "
                 "first.";
    page.examples = {
        {"kplx load meter.exe", "load the one meter attached"},
        {"kplx load --all --retries 1 --log loads.jsonl meter.exe",
         "load every meter attached, try a failed transfer once more, keep a record of each"},
        {"kplx load --watch --log loads.jsonl --station line-3 meter.exe",
         "a station: load each meter as it is plugged in, until Ctrl-C"},
        {"kplx load --watch --job WO-1187.toml --log line3.jsonl --db DSN=plant",
         "a station working to a job: its slots, versions and quota; each record in the plant's database too"},
    };
    // Load's exit codes come from a shared table, picked by number.
    page.exitCodes = loadExitCodes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 130});
    return page;
}

}  // namespace

Command defineLoad(CLI::App &app)
{
    auto c = std::make_shared<LoadCommand>();
    CLI::App *cmd = app.add_subcommand("load", "Load the database of FILE into one or more meters");
    CLI::Option *all = addChoice(*cmd, c->load);
    addWaiting(*cmd, c->load, all);
    addTransfer(*cmd, *c);
    addOutputs(*cmd, c->load);
    // These names must match the options registered above, or get_option throws when the command
    // is defined.
    for (const char *name : {"FILE", "--raw", "--station", "--latency", "--retries", "--port"})
        c->shared.emplace_back(name, cmd->get_option(name));
    setHelp(*cmd, loadHelp());
    return {cmd, [c] {
                // Narrowed here, after parsing, so the checked value reaches the session.
                c->load.session.tuning.latencyMs = static_cast<uint8_t>(c->latency);
                // A non-zero code means the refusal is already said; nothing is loaded.
                if (int code = takeJob(*c))
                    return code;
                return c->load.watch ? runStation(c->load) : runBatchLoad(c->load);
            }};
}

}  // namespace kplx
