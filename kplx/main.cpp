// kplx: loads a meter database from the command line, for scripts and production benches.
//   kplx load FILE [-s SERIAL]... [-a|--all] [--raw] [--retries N] [--json] [-q|--quiet]
//   kplx list [--json]
//   kplx job init|check ...
//   kplx report LOG... [--by ...]
//   kplx log push LOG --db CONNECTION
//   kplx doctor [--json]
//   kplx info FILE
//   kplx pack UTILITY DATABASE -o OUT [--replace]
// The app: its name, version and the help's footer, the table of commands (commands/), and the
// dispatch to the one given.
#include "kplx/commands/command.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"
#include "kplx/platform/interrupt.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <vector>

#ifndef KPLX_VERSION
#define KPLX_VERSION "0.0.0"
#endif

namespace {

const char kEnvironmentHelp[] =
    "\nEnvironment:\n"
#if defined(KPLX_WITH_SIM_BACKEND)
    "  KPLX_BACKEND      the library to reach the meters through: d2xx (Windows), libftdi\n"
    "                    (Linux) or sim (the simulated devices of KPLX_SIM_CONFIG)\n";
#elif defined(_WIN32)
    "  KPLX_BACKEND      the library to reach the meters through: d2xx (the default)\n";
#else
    "  KPLX_BACKEND      the library to reach the meters through: libftdi (the default)\n";
#endif

// Every command, in the order kplx --help lists them.
kplx::Command (*const kCommands[])(CLI::App &) = {
    kplx::defineLoad, kplx::defineList, kplx::defineInfo, kplx::definePack, kplx::defineJob,
    kplx::defineReport, kplx::defineLog, kplx::defineDoctor, kplx::defineCompletion,
};

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"kplx " KPLX_VERSION ": loads a database into Quorvel KPLX meters over their FTDI USB bridge.", "kplx"};
    app.footer(std::string("\n") + kplx::kExitCodeHelp + kEnvironmentHelp);
    app.set_version_flag("--version", "kplx " KPLX_VERSION);
    app.require_subcommand(1);
    std::vector<kplx::Command> commands;
    for (auto define : kCommands)
        commands.push_back(define(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        kplx::console::complain(std::string(e.what()) + " (see kplx --help)");
        return kplx::kExitUsage;
    }

    kplx::platform::watchInterrupts();
    int code = kplx::kExitOk;
    for (const kplx::Command &command : commands)
        if (*command.sub)
            code = command.run();
    // Everything is put back and closed; the output must be out too before a console close
    // lets Windows end the process. A closed pipe makes these fail, which changes nothing.
    std::fflush(stdout);
    std::fflush(stderr);
    kplx::platform::settled();
    return code;
}
