// kplx pack UTILITY DATABASE -o OUT [--replace]: a copy of the utility carrying the database.
#include "core/database.h"
#include "kplx/commands/command.h"
#include "kplx/common/exit_codes.h"
#include "kplx/files/packing.h"
#include "kplx/output/console.h"

#include <memory>
#include <string>

namespace kplx {

namespace {

int runPack(const PackRequest &request)
{
    Packed p;
    if (PackingFailure f = packDatabase(request, p)) {
        console::complain(f.message);
        return f.code;
    }
    console::say("kplx: wrote " + request.output + ": " + std::to_string(p.utilityBytes) + " bytes of utility, " +
                 std::to_string(p.databaseBytes) + " bytes of database, " + std::to_string(core::kTrailerSize) +
                 "-byte trailer");
    return kExitOk;
}

}  // namespace

Command definePack(CLI::App &app)
{
    auto request = std::make_shared<PackRequest>();
    CLI::App *cmd = app.add_subcommand("pack", "Append DATABASE and its trailer to a copy of UTILITY");
    cmd->add_option("UTILITY", request->utility, "The utility's .exe")->required()->type_name("UTILITY");
    cmd->add_option("DATABASE", request->database, "The database file")->required()->type_name("DATABASE");
    cmd->add_option("-o,--output", request->output, "The file to write; not one of the inputs")->required()->type_name("OUT");
    cmd->add_flag("--replace", request->replace, "UTILITY already carries a database: drop it and pack the new one");
    return {cmd, [request] { return runPack(*request); }};
}

}  // namespace kplx
