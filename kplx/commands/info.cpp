// kplx info FILE: what a packed utility carries (or with --raw, what a database file is): the
// database's size and digest, the blocks and frames a load sends, and where it starts.
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"
#include "kplx/common/exit_codes.h"
#include "kplx/files/database_file.h"
#include "kplx/files/packing.h"
#include "kplx/output/console.h"

#include <memory>
#include <string>

namespace kplx {

namespace {

// Prints what a load of FILE would send, from one of two sources: with --raw the file is read as a
// database and its SHA-256 computed here, otherwise readCarried finds the database a packed
// utility carries and supplies its size, digest, block count and offset. Both paths end in
// describe, which adds DATABASE and END to the block count to give the frame total. defineInfo
// binds the options to a shared InfoOptions that CLI11 fills during parsing and the returned
// runner reads afterwards.
struct InfoOptions {
    std::string file;
    bool raw = false;
    bool force = false;
};

// In the words a load uses: blocks of 128 bytes, and frames (DATABASE, the blocks, END).
void describe(const std::string &file, uint32_t size, const std::string &sha256, uint64_t blocks, uint64_t offset)
{
    console::say("file: " + file);
    console::say("database size: " + std::to_string(size) + " bytes");
    console::say("database sha256: " + sha256);
    console::say("blocks: " + std::to_string(blocks) + " of 128 bytes (the last ends with the trailer)");
    // Two frames more than blocks: for a 1000-byte database in 8 blocks, 10 frames.
    console::say("frames a load sends: " + std::to_string(blocks + 2) + " (DATABASE, " + std::to_string(blocks) +
                 " blocks, END)");
    console::say("offset: " + std::to_string(offset));
}

int runInfo(const InfoOptions &o)
{
    if (o.raw) {
        // --force reaches the reader through RawPolicy, so refusing a Windows program is decided
        // there.
        const DatabaseFile f = readDatabaseFile(o.file, true, RawPolicy{o.force, true});
        if (!f.ok()) {
            console::complain(f.error);
            return kExitFile;
        }
        // The raw case reports offset 0 rather than anything read from the file.
        describe(o.file, f.view.size, databaseSha256(f.view), f.view.dataFrames(), 0);
        return kExitOk;
    }
    Carried c;
    // A PackingFailure tests true only when reading failed; its own code becomes the exit code.
    if (PackingFailure f = readCarried(o.file, c)) {
        console::complain(f.message);
        return f.code;
    }
    describe(o.file, c.size, c.sha256, c.frameCount, c.offset);
    return kExitOk;
}

HelpPage infoHelp()
{
    HelpPage page;
    page.notes = "A load sends DATABASE, then the database in blocks of 128 bytes (the last holds its end, the "
                 "trailer and zeros), then END: each is a frame.";
    page.examples = {
        {"kplx info meter.exe", "the database meter.exe carries: its size, SHA-256, blocks and where it starts"},
        {"kplx info --raw meter.db", "the same for a database file, as kplx load --raw would send it"},
    };
    page.exitCodes = {{0, "success"},
                      {1, "usage"},
                      {2, "FILE: unreadable, not a regular file, too large, no trailer (without --raw), a database "
                          "under 128 bytes, or a Windows program given with --raw"}};
    return page;
}

}  // namespace

Command defineInfo(CLI::App &app)
{
    // Shared so the runner lambda keeps the options alive after defineInfo returns.
    auto o = std::make_shared<InfoOptions>();
    CLI::App *cmd = app.add_subcommand("info", "Show the database a packed utility carries, or a database file");
    cmd->add_option("FILE", o->file, "a packed utility, or with --raw the database itself")->required()->type_name("FILE");
    CLI::Option *raw = cmd->add_flag("--raw", o->raw, "FILE is the database itself; a Windows program is refused");
    // needs(raw) makes CLI11 reject --force without --raw at parse time.
    cmd->add_flag("--force", o->force, "with --raw: take FILE even when it is a Windows program")->needs(raw);
    setHelp(*cmd, infoHelp());
    return {cmd, [o] { return runInfo(*o); }};
}

}  // namespace kplx
