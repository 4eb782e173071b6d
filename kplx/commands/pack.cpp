// kplx pack UTILITY DATABASE -o OUT [--replace]: a copy of the utility carrying the database.
#include "core/database.h"
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"
#include "kplx/common/exit_codes.h"
#include "kplx/files/packing.h"
#include "kplx/output/console.h"

#include <memory>
#include <string>

namespace kplx {

namespace {

// packDatabase fills p on success. Otherwise it returns a failure that tests true and carries its
// own message and exit code, which is returned unchanged.
int runPack(const PackRequest &request)
{
    Packed p;
    if (PackingFailure f = packDatabase(request, p)) {
        console::complain(f.message);
        return f.code;
    }
    // The summary gives the two parts' sizes and the trailer's fixed size, core::kTrailerSize.
    console::say("kplx: wrote " + request.output + ": " + std::to_string(p.utilityBytes) + " bytes of utility, " +
                 std::to_string(p.databaseBytes) + " bytes of database, " + std::to_string(core::kTrailerSize) +
                 "-byte trailer");
    return kExitOk;
}

}  // namespace

Command definePack(CLI::App &app)
{
    // The options write into this shared request, and the run lambda keeps it alive until it runs.
    auto request = std::make_shared<PackRequest>();
    CLI::App *cmd = app.add_subcommand("pack", "Append DATABASE and its trailer to a copy of UTILITY");
    cmd->add_option("UTILITY", request->utility, "the utility, a Windows program (.exe)")->required()->type_name("UTILITY");
    cmd->add_option("DATABASE", request->database, "the database file")->required()->type_name("DATABASE");
    cmd->add_option("-o,--output", request->output, "the file to write (required); not one of the inputs")
        ->required()
        ->type_name("OUT");
    // Without this flag, a UTILITY that already carries a database is refused with exit 2.
    cmd->add_flag("--replace", request->replace, "UTILITY already carries a database: drop it and pack the new one");
    HelpPage page;
    page.notes = "OUT is written under a temporary name beside it and renamed into place: it is the old file or "
                 "the whole new one. The inputs are only read.";
    page.examples = {
        {"kplx pack kplx-loader.exe meter.db -o meter.exe", "a utility that loads meter.db, as kplx load takes it"},
        {"kplx pack --replace meter.exe meter-v2.db -o meter-v2.exe", "the same utility with another database"},
    };
    page.exitCodes = {{0, "success"},
                      {1, "usage; also OUT is one of the inputs"},
                      {2, "an input is unreadable, not a regular file or too large; UTILITY is not a Windows program, "
                          "or already carries a database (without --replace); OUT cannot be written"},
                      {130, "stopped (Ctrl-C, SIGTERM, SIGHUP): OUT is left as it was"}};
    setHelp(*cmd, page);
    // Run only when "pack" was chosen; the request then holds the parsed values.
    return {cmd, [request] { return runPack(*request); }};
}

}  // namespace kplx
