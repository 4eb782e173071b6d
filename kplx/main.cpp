// kplx: loads a meter database from the command line, for scripts and production benches.
//   kplx load FILE [-s SERIAL]... [-a|--all] [--raw] [--retries N] [--json|--json-lines] [-q|--quiet]
//   kplx list [--json]
//   kplx job init|check ...
//   kplx station check|run FILE
//   kplx service install|remove|run NAME (Windows)
//   kplx report LOG... [--by ...]
//   kplx board --db CONNECTION [--listen ADDRESS:PORT] [--token-file FILE]
//   kplx log push LOG --db CONNECTION
//   kplx doctor [--json]
//   kplx info [--raw] FILE
//   kplx pack UTILITY DATABASE -o OUT [--replace]
// The app: its name, version and help page, the table of commands (commands/), the dispatch to
// the one given, and what a command line kplx cannot take is answered with.
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"
#include "kplx/output/events.h"
#include "kplx/output/report_json.h"
#include "kplx/platform/interrupt.h"
#include "kplx/platform/wide_path.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

#ifndef KPLX_VERSION
#define KPLX_VERSION "0.0.0"
#endif

namespace {

const char kEnvironmentHelp[] =
#if defined(KPLX_WITH_SIM_BACKEND)
    "KPLX_BACKEND chooses the library to reach the meters through: d2xx (Windows), libftdi (Linux) or "
    "sim (the simulated devices of KPLX_SIM_CONFIG).";
#elif defined(_WIN32)
    "KPLX_BACKEND chooses the library to reach the meters through: d2xx (the default).";
#else
    "KPLX_BACKEND chooses the library to reach the meters through: libftdi (the default).";
#endif

kplx::HelpPage topHelp()
{
    kplx::HelpPage page;
    page.about = "For scripts and production benches: meters chosen by serial number or USB port, several "
                 "loaded at once, a station that loads each meter as it is plugged in, a record of every load, "
                 "JSON and exit codes. Each command has a help of its own: kplx COMMAND --help.";
    page.notes = kEnvironmentHelp;
    page.examples = {
        {"kplx list", "the FTDI devices attached, and which are meters"},
        {"kplx load meter.exe", "load the database meter.exe carries into the one meter attached"},
        {"kplx load --watch --log loads.jsonl meter.exe", "a station: load each meter as it is plugged in"},
    };
    page.exitCodesNote = "Each command's help lists the exit codes it can return.";
    return page;
}

// Whether the command line asks for JSON, so that even its errors are JSON: 0 none, 1 --json,
// 2 --json-lines.
int jsonAsked(const std::vector<std::string> &args)
{
    const auto end = std::find(args.begin(), args.end(), "--");
    if (std::find(args.begin(), end, "--json-lines") != end)
        return 2;
    return std::find(args.begin(), end, "--json") != end ? 1 : 0;
}

int usageError(const CLI::App &app, const CLI::ParseError &e, const std::vector<std::string> &args)
{
    const std::string text = kplx::parseErrorText(app, e, args);
    kplx::console::complain(text);
    if (jsonAsked(args) == 2)
        kplx::EventWriter().write(kplx::endEvent(kplx::kExitUsage, text, nullptr));
    else if (jsonAsked(args) == 1)
        kplx::console::say(kplx::usageErrorJson(text, kplx::kExitUsage));
    return kplx::kExitUsage;
}

#if defined(_WIN32)
// The arguments as typed, in UTF-8 like all of kplx's text: argv has them in the ANSI code
// page, which cannot hold most names (a path of any other script comes as '?'), and which
// u8path refuses. Empty when Windows will not tell.
std::vector<std::string> utf8Arguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(kplx::platform::utf8Text(wide[i]));
    LocalFree(wide);
    return arguments;
}
#endif

// Every command, in the order kplx --help lists them.
kplx::Command (*const kCommands[])(CLI::App &) = {
    kplx::defineLoad, kplx::defineList, kplx::defineInfo, kplx::definePack, kplx::defineJob, kplx::defineStation,
#if defined(_WIN32)
    kplx::defineService,
#endif
    kplx::defineReport, kplx::defineBoard, kplx::defineLog, kplx::defineDoctor, kplx::defineCompletion,
};

}  // namespace

int main(int argc, char **argv)
{
#if defined(_WIN32)
    std::vector<std::string> utf8 = utf8Arguments();
    std::vector<char *> utf8Argv;
    for (std::string &argument : utf8)
        utf8Argv.push_back(argument.data());
    utf8Argv.push_back(nullptr);
    if (!utf8.empty()) {
        argc = static_cast<int>(utf8.size());
        argv = utf8Argv.data();
    }
#endif
    CLI::App app{"kplx " KPLX_VERSION ": loads a database into Quorvel KPLX meters over their FTDI USB bridge", "kplx"};
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", "kplx " KPLX_VERSION, "print kplx's version and exit");
    app.require_subcommand(1);
    std::vector<kplx::Command> commands;
    for (auto define : kCommands)
        commands.push_back(define(app));
    kplx::setHelp(app, topHelp());
    const std::vector<std::string> args(argv + 1, argv + argc);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        return usageError(app, e, args);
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
