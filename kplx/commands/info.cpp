// kplx info FILE: what a packed utility carries, its database's size, digest, blocks and place.
#include "kplx/commands/command.h"
#include "kplx/common/exit_codes.h"
#include "kplx/files/packing.h"
#include "kplx/output/console.h"

#include <memory>
#include <string>

namespace kplx {

namespace {

int runInfo(const std::string &file)
{
    Carried c;
    if (PackingFailure f = readCarried(file, c)) {
        console::complain(f.message);
        return f.code;
    }
    console::say("file: " + file);
    console::say("database size: " + std::to_string(c.size) + " bytes");
    console::say("database sha256: " + c.sha256);
    console::say("block count: " + std::to_string(c.blockCount) + " (N >> 7)");
    console::say("frames sent: " + std::to_string(c.frameCount));
    console::say("offset: " + std::to_string(c.offset));
    return kExitOk;
}

}  // namespace

Command defineInfo(CLI::App &app)
{
    auto file = std::make_shared<std::string>();
    CLI::App *cmd = app.add_subcommand("info", "Show the database a packed utility carries");
    cmd->add_option("FILE", *file, "A packed utility")->required()->type_name("FILE");
    return {cmd, [file] { return runInfo(*file); }};
}

}  // namespace kplx
