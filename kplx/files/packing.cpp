// Packing a database into a copy of the utility, and reading what a packed file carries.
#include "kplx/files/packing.h"

#include "core/database.h"
#include "kplx/common/exit_codes.h"
#include "kplx/files/database_file.h"
#include "kplx/files/input_file.h"
#include "kplx/files/output_file.h"
#include "kplx/files/windows_executable.h"
#include "kplx/platform/interrupt.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kplx {

namespace {

namespace fs = std::filesystem;

// Builds the result every helper returns; a default-built {} has code 0 and so is false, so each
// caller's `if (PackingFailure f = ...)` passes on only real failures.
PackingFailure failure(int code, std::string message) { return PackingFailure{code, std::move(message)}; }

std::string inQuotes(const std::string &path) { return "'" + path + "'"; }

// The temporary file goes with the failure; the output is left as it was.
PackingFailure interruptedWriting(const std::string &output)
{
    return failure(kExitInterrupted, "interrupted; " + inQuotes(output) + " not written");
}

// Turns an InputFile that refused to open into a kExitFile failure carrying its own sentence,
// which already names the file.
PackingFailure opened(const InputFile &file)
{
    if (!file.ok())
        return failure(kExitFile, file.error());
    return {};
}

// Reads the last kTrailerSize bytes, or the whole file from offset 0 when it is shorter (so size -
// tailLength never goes below zero), and leaves the judgement to core::parseTrailer; only a failed
// read is a failure here, while a missing or damaged trailer comes back in trailer.status.
PackingFailure readTrailer(InputFile &file, core::Trailer &trailer)
{
    const uint64_t size = file.size();
    const size_t tailLength = size < core::kTrailerSize ? static_cast<size_t>(size) : core::kTrailerSize;
    uint8_t tail[core::kTrailerSize] = {};
    if (!file.readAt(size - tailLength, tail, tailLength))
        return failure(kExitFile, file.error());
    trailer = core::parseTrailer(tail, tailLength, size);
    return {};
}

// Copies exactly `count` bytes: an input that shrank while it was read is an error.
PackingFailure copyBytes(InputFile &from, uint64_t count, OutputFile &to, const std::string &output)
{
    // Works in 64 KiB steps and checks for an interrupt before each: 150 000 bytes go as 65 536,
    // 65 536 and 18 928, and a stop between steps leaves only the temporary file, which the
    // OutputFile's destructor removes.
    std::vector<uint8_t> buffer(64 * 1024);
    for (uint64_t at = 0; at < count;) {
        if (platform::interrupted())
            return interruptedWriting(output);
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - at, buffer.size()));
        if (!from.readAt(at, buffer.data(), chunk))
            return failure(kExitFile, from.error());
        if (!to.write(buffer.data(), chunk))
            return failure(kExitFile, to.error());
        at += chunk;
    }
    return {};
}

bool sameFile(const std::string &a, const std::string &b)
{
    std::error_code ec;
    // With an error_code, a path that does not exist yet (the usual new output) gives false
    // instead of throwing, as does any other error; only two paths known to name one file count as
    // the same.
    return fs::equivalent(fs::u8path(a), fs::u8path(b), ec) && !ec;
}

// The utility must be a Windows program; when it is not and the database is, the two were
// given the wrong way round.
PackingFailure checkPrograms(InputFile &utility, InputFile &database)
{
    // Both files are checked before either verdict is used, so the message about the utility can
    // say whether the database is the Windows program, the sign of swapped arguments.
    const ExecutableCheck u = checkWindowsExecutable(utility);
    if (u.verdict == ExecutableCheck::Verdict::unreadable)
        return failure(kExitFile, u.found);
    const ExecutableCheck d = checkWindowsExecutable(database);
    if (d.verdict == ExecutableCheck::Verdict::unreadable)
        return failure(kExitFile, d.found);
    if (!u.isWindowsProgram())
        return failure(kExitFile, utility.shown() + " is not a Windows program: " + u.found +
                                      (d.isWindowsProgram() ? "; " + database.shown() +
                                                                  " is one: are they swapped? (kplx pack UTILITY DATABASE -o OUT)"
                                                            : ""));
    if (d.isWindowsProgram())
        return failure(kExitFile, database.shown() + " is a Windows program, not a database (kplx pack UTILITY DATABASE -o OUT)");
    return {};
}

// How much of the utility to keep: all of it, or what lies before the database it carries.
PackingFailure utilityPart(const PackRequest &r, InputFile &utility, uint64_t &keep)
{
    const uint64_t utilitySize = utility.size();
    keep = utilitySize;
    core::Trailer old;
    if (PackingFailure f = readTrailer(utility, old))
        return f;
    // A sound trailer: without --replace the pack stops; with it, only the bytes before the
    // carried database are copied, so the output carries one database.
    if (old.status == core::TrailerStatus::found) {
        if (!r.replace)
            return failure(kExitFile, inQuotes(r.utility) + " already carries a database of " + std::to_string(old.size) +
                                          " bytes; use --replace to swap it");
        keep = old.offset;
    } else if (old.status == core::TrailerStatus::tooSmall || old.status == core::TrailerStatus::tooLarge) {
        // A damaged trailer is cut off only when its stated size plus the trailer fits in the
        // file: a 120 000-byte utility whose trailer states N = 20 000 keeps 100 000 -
        // kTrailerSize bytes.
        const bool removable = uint64_t{old.size} + core::kTrailerSize <= utilitySize;
        if (!r.replace || !removable)
            return failure(kExitFile, inQuotes(r.utility) + " ends with a damaged trailer (" + core::describe(old.status) +
                                          (removable ? "); use --replace to drop it" : ")"));
        keep = utilitySize - core::kTrailerSize - old.size;
    }
    // Checked after any old database is dropped, so a small program carrying a large database
    // still passes.
    if (keep > kMaxUtilityBytes)
        return failure(kExitFile, utility.shown() + " has " + std::to_string(keep) + " bytes of program, more than a utility has (at most " +
                                      std::to_string(kMaxUtilityBytes) + ")");
    return {};
}

// Sizes are checked before anything is read.
PackingFailure checkSizes(const InputFile &utility, const InputFile &database)
{
    const uint64_t databaseSize = database.size();
    if (databaseSize < core::kMinDatabaseSize)
        return failure(kExitFile, database.shown() + " has " + std::to_string(databaseSize) +
                                      " bytes; a meter needs at least 128");
    // write() later narrows the size to uint32_t for the trailer, so a database let through here
    // must fit that field.
    if (!core::fitsTrailer(databaseSize))
        return failure(kExitFile, database.shown() + " has " + std::to_string(databaseSize) +
                                      " bytes; the trailer holds at most " + std::to_string(kMaxDatabaseBytes));
    if (utility.size() > kMaxPackedBytes)
        return failure(kExitFile, tooLargeToBePacked(utility.shown(), utility.size()));
    return {};
}

PackingFailure write(const PackRequest &r, InputFile &utility, uint64_t keep, InputFile &database)
{
    // The temporary file takes the utility's rwx bits, so a runnable utility gives a runnable
    // output; on every early return below, the destructor removes the temporary file.
    OutputFile out(r.output, inQuotes(r.output));
    if (!out.create(utility.permissions()))
        return failure(kExitFile, out.error());
    // Utility bytes 0 to keep, then the whole database, then a trailer for the database's size:
    // the layout readTrailer finds again at the file's end.
    if (PackingFailure f = copyBytes(utility, keep, out, r.output))
        return f;
    if (PackingFailure f = copyBytes(database, database.size(), out, r.output))
        return f;
    const auto trailer = core::makeTrailer(static_cast<uint32_t>(database.size()));
    if (!out.write(trailer.data(), trailer.size()))
        return failure(kExitFile, out.error());
    // The last moment a stop can still leave the output as it was: on disk, not yet renamed.
    if (!out.commit([] { return !platform::interrupted(); }))
        return platform::interrupted() ? interruptedWriting(r.output) : failure(kExitFile, out.error());
    // Reaching here means the output was renamed into place; a failed commit while the interrupt
    // flag is set is reported as an interrupt, whichever step failed.
    return {};
}

}  // namespace

PackingFailure packDatabase(const PackRequest &r, Packed &packed)
{
    InputFile utility(r.utility, "utility " + inQuotes(r.utility));
    if (PackingFailure f = opened(utility))
        return f;
    InputFile database(r.database, "database " + inQuotes(r.database));
    if (PackingFailure f = opened(database))
        return f;
    // Checked once both inputs have opened and before any content is read: the rename would
    // otherwise replace an input with the output.
    if (sameFile(r.output, r.utility) || sameFile(r.output, r.database))
        return failure(kExitUsage, "output " + inQuotes(r.output) + " is one of the inputs; write elsewhere");
    if (PackingFailure f = checkSizes(utility, database))
        return f;
    // Programs are checked before utilityPart reads any trailer, so swapped arguments are named
    // first.
    if (PackingFailure f = checkPrograms(utility, database))
        return f;
    uint64_t keep = 0;
    if (PackingFailure f = utilityPart(r, utility, keep))
        return f;
    if (PackingFailure f = write(r, utility, keep, database))
        return f;
    packed.utilityBytes = keep;
    packed.databaseBytes = database.size();
    return {};
}

PackingFailure readCarried(const std::string &path, Carried &carried)
{
    InputFile file(path, inQuotes(path));
    if (PackingFailure f = opened(file))
        return f;
    const uint64_t size = file.size();
    // Refused by size before any byte is read, as pack does for its utility.
    if (size > kMaxPackedBytes)
        return failure(kExitFile, tooLargeToBePacked(file.shown(), size));
    core::Trailer t;
    if (PackingFailure f = readTrailer(file, t))
        return f;
    // For tooSmall and tooLarge, the message adds the stated N and the file's size so that the
    // mismatch can be seen.
    if (t.status != core::TrailerStatus::found) {
        std::string detail = core::describe(t.status);
        if (t.status == core::TrailerStatus::tooSmall || t.status == core::TrailerStatus::tooLarge)
            detail += ": N = " + std::to_string(t.size) + ", file has " + std::to_string(size) + " bytes";
        return failure(kExitFile, file.shown() + " carries no database: " + detail);
    }
    // The hash covers only the carried database, t.size bytes from t.offset, not the program
    // before it or the trailer.
    if (!databaseSha256(file, t.offset, t.size, carried.sha256))
        return failure(kExitFile, file.error());
    carried.size = t.size;
    carried.blockCount = t.blockCount;
    carried.frameCount = t.frameCount;
    carried.offset = t.offset;
    return {};
}

}  // namespace kplx
