// kplx load: its options and help; then the batch load, or with --watch the station.
#include "kplx/commands/command.h"
#include "kplx/common/exit_codes.h"
#include "kplx/session/batch_load.h"
#include "kplx/session/load_options.h"
#include "kplx/station/station.h"

#include <memory>
#include <string>

namespace kplx {

namespace {

struct LoadCommand {
    LoadOptions load;
    unsigned latency = load.session.tuning.latencyMs;
};

// FILE and the meters it goes to; returns --all, which --expect needs.
CLI::Option *addChoice(CLI::App &cmd, LoadOptions &load)
{
    cmd.add_option("FILE", load.file, "A packed utility (database and \"DATA\" trailer at its end), or with --raw the database itself")
        ->required()
        ->type_name("FILE");
    CLI::Option *serial = cmd.add_option("-s,--serial", load.selection.serials,
                                         "The meter with this serial number (repeatable; \\xNN for a byte, as kplx shows it)")
                              ->type_name("SERIAL");
    CLI::Option *port = cmd.add_option("-p,--port", load.selection.ports,
                                       "The meter plugged in at this USB port (repeatable): on Linux as sysfs names it "
                                       "(1-2.3), on Windows D2XX's location ID (0x123); with -s, a meter must match both")
                            ->type_name("LOCATION");
    CLI::Option *all = cmd.add_flag("-a,--all", load.selection.all, "Every attached meter")->excludes(serial)->excludes(port);
    cmd.add_flag("--raw", load.raw, "FILE is the database itself, not a packed utility");
    return all;
}

// How the meters are loaded: retries, the latency timer, the station, waiting, how many at once.
void addTransfer(CLI::App &cmd, LoadCommand &c, CLI::Option *all)
{
    LoadOptions &load = c.load;
    cmd.add_option("--retries", load.session.retries,
                   "Start a meter's failed transfer again from DATABASE up to N more times (not after an unplug)")
        ->check(CLI::Range(0u, 100u))
        ->type_name("N");
    cmd.add_option("--latency", c.latency,
                   "The bridge's latency timer during the transfer, 1 to 255 ms (default 2). Each ACK waits "
                   "for the timer's next expiry: 16 ms as the bridge comes makes a load about 14 % slower "
                   "than 2 ms; 1 ms gains about 7 % more, but FTDI advises against it")
        ->check(CLI::Range(1u, 255u))
        ->type_name("MS");
    CLI::Option *watch = cmd.add_flag("--watch", load.watch,
                                      "Station: load every meter present, then each meter as it is plugged in, once "
                                      "per plug-in, until Ctrl-C (or --count loads)");
    cmd.add_option("--count", load.count, "With --watch: stop after N loads")
        ->check(CLI::Range(1u, 1000000u))
        ->type_name("N")
        ->needs(watch);
    cmd.add_option("--wait", load.waitSeconds,
                   "Wait up to SECONDS for the meters chosen (-s, -p, one meter, or --expect N with --all) to be "
                   "plugged in; exit 3 if they are not")
        ->check(CLI::Range(0.1, 86400.0))
        ->type_name("SECONDS")
        ->excludes(watch);
    cmd.add_option("--expect", load.expect, "With --all: refuse to load fewer than N meters")
        ->check(CLI::Range(1u, 1000u))
        ->type_name("N")
        ->needs(all)
        ->excludes(watch);
    cmd.add_option("--jobs", load.jobs, "At most N transfers at once; the other meters wait their turn")
        ->check(CLI::Range(1u, 1000u))
        ->type_name("N");
    cmd.add_flag("--dry-run", load.dryRun,
                 "Choose and check the meters and ask their version as for a load, send no DATABASE: say what "
                 "would be loaded");
}

// Where the results go: the log, JSON, quiet; and the help's last words.
void addOutputs(CLI::App &cmd, LoadOptions &load)
{
    cmd.add_option("--log", load.log,
                   "Append a JSON line per meter to FILE (shared by several kplx; synced); kplx loads nothing "
                   "if it cannot")
        ->type_name("FILE");
    cmd.add_option("--station", load.station, "The station's name in the log (default: the host name)")->type_name("NAME");
    CLI::Option *json = cmd.add_flag("--json", load.json, "Print one JSON document at the end and nothing else on stdout");
    cmd.add_flag("-q,--quiet", load.quiet, "Print only errors")->excludes(json);
    cmd.footer(std::string("\nWith neither -s, -p nor --all, the one attached meter is loaded.\n") +
               "Several meters load in parallel. Only a device whose USB description is the meter's, or one\n"
               "named with -s or -p, is ever opened; others are left alone.\n"
               "With --log or --dry-run each meter is asked its version (\"VERSION\") first.\n\n" +
               kExitCodeHelp);
}

}  // namespace

Command defineLoad(CLI::App &app)
{
    auto c = std::make_shared<LoadCommand>();
    CLI::App *cmd = app.add_subcommand("load", "Load the database of FILE into one or more meters");
    CLI::Option *all = addChoice(*cmd, c->load);
    addTransfer(*cmd, *c, all);
    addOutputs(*cmd, c->load);
    return {cmd, [c] {
                c->load.session.tuning.latencyMs = static_cast<uint8_t>(c->latency);
                return c->load.watch ? runStation(c->load) : runBatchLoad(c->load);
            }};
}

}  // namespace kplx
