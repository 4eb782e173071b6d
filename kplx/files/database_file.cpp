// Reading the database kplx loads out of a packed utility or a raw file, and its SHA-256.
#include "kplx/files/database_file.h"

#include "kplx/files/input_file.h"
#include "kplx/files/windows_executable.h"
#include "kplx/platform/sha256.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>

namespace kplx {

namespace {

// The bytes [offset, offset + count) of the file into `file.image`, which then ends with
// `extra` (the trailer a raw database is sent with).
bool readInto(DatabaseFile &file, InputFile &input, uint64_t offset, uint64_t count, const uint8_t *extra,
              size_t extraCount)
{
    // A 32-bit kplx.exe cannot even count a 4 GB database and its trailer in one size_t.
    bool fits = count <= std::numeric_limits<size_t>::max() - extraCount;
    // Allocation failure is caught and reported the same way as a size that does not fit, not
    // thrown to the caller.
    if (fits) {
        try {
            file.image.resize(static_cast<size_t>(count) + extraCount);
        } catch (const std::bad_alloc &) {
            fits = false;
        }
    }
    if (!fits) {
        file.error = input.shown() + ": not enough memory for its " + std::to_string(count) + "-byte database";
        return false;
    }
    if (!input.readAt(offset, file.image.data(), static_cast<size_t>(count))) {
        file.error = input.error();
        return false;
    }
    // Appending `extra` after the `count` database bytes makes the image the database followed by
    // its trailer.
    std::copy(extra, extra + extraCount, file.image.begin() + static_cast<std::ptrdiff_t>(count));
    return true;
}

bool readRaw(DatabaseFile &file, InputFile &input)
{
    const uint64_t size = input.size();
    if (size < core::kMinDatabaseSize) {
        file.error = input.shown() + ": the database has " + std::to_string(size) + " bytes; a meter needs at least 128";
        return false;
    }
    if (!core::fitsTrailer(size)) {
        file.error = input.shown() + ": the database has " + std::to_string(size) +
                     " bytes, too large for the trailer's 32-bit size (at most " + std::to_string(kMaxDatabaseBytes) + ")";
        return false;
    }
    // A raw file carries no trailer; one is made from its size and appended, so the image has the
    // same layout as for a packed file.
    const auto trailer = core::makeTrailer(static_cast<uint32_t>(size));
    return readInto(file, input, 0, size, trailer.data(), trailer.size());
}

bool readPacked(DatabaseFile &file, InputFile &input)
{
    const uint64_t size = input.size();
    if (size > kMaxPackedBytes) {
        file.error = tooLargeToBePacked(input.shown(), size);
        return false;
    }
    // A file shorter than a trailer is read whole into the zero-filled tail and left to
    // parseTrailer to reject; the read then starts at size minus the tail's length, which is 0.
    const size_t tailLength = size < core::kTrailerSize ? static_cast<size_t>(size) : core::kTrailerSize;
    uint8_t tail[core::kTrailerSize] = {};
    if (!input.readAt(size - tailLength, tail, tailLength)) {
        file.error = input.error();
        return false;
    }
    const core::Trailer t = core::parseTrailer(tail, tailLength, size);
    if (t.status != core::TrailerStatus::found) {
        file.error = input.shown() + ": " + core::describe(t.status);
        if (t.status == core::TrailerStatus::tooSmall || t.status == core::TrailerStatus::tooLarge)
            file.error += " (N = " + std::to_string(t.size) + ", the file has " + std::to_string(size) + " bytes)";
        if (t.status == core::TrailerStatus::noMagic || t.status == core::TrailerStatus::fileTooShort)
            file.error += "; is it a packed utility? (--raw loads a database file)";
        return false;
    }
    // The file's own last bytes serve as the trailer after the database bytes read from t.offset,
    // so no trailer is rebuilt here.
    return readInto(file, input, t.offset, t.size, tail, tailLength);
}

}  // namespace

std::string rawRefusal(InputFile &input, RawPolicy policy)
{
    // --force skips the check; an unreadable file is refused with the check's own message, and
    // otherwise only a file found to be a Windows program is refused.
    if (policy.force)
        return "";
    const ExecutableCheck check = checkWindowsExecutable(input);
    if (check.verdict == ExecutableCheck::Verdict::unreadable)
        return check.found;
    if (!check.isWindowsProgram())
        return "";
    return input.shown() + " is a Windows program, not a database: for the database a packed utility carries, leave "
                           "out --raw" +
           (policy.forceOffered ? " (--force sends the file itself as the database)" : "");
}

DatabaseFile readDatabaseFile(const std::string &path, bool raw, RawPolicy policy)
{
    DatabaseFile file;
    InputFile input(path, "'" + path + "'");
    if (!input.ok()) {
        file.error = input.error();
        return file;
    }
    // The refusal is stored in file.error as it is tested, so a non-empty one is the error the
    // caller gets back.
    if (raw && !(file.error = rawRefusal(input, policy)).empty())
        return file;
    if (!(raw ? readRaw(file, input) : readPacked(file, input)))
        return file;
    file.view.image = file.image.data();
    file.view.imageSize = file.image.size();
    // The image starts with the database, so the view's offset is 0 and its size is the image less
    // the trailer.
    file.view.offset = 0;
    file.view.size = static_cast<uint32_t>(file.image.size() - core::kTrailerSize);
    return file;
}

std::string databaseSha256(const core::DatabaseView &database)
{
    // Only the database bytes are hashed, not the trailer after them.
    return platform::sha256Hex(database.image + database.offset, database.size);
}

bool databaseSha256(InputFile &file, uint64_t offset, uint64_t size, std::string &digest)
{
    platform::Sha256 sha;
    std::vector<uint8_t> buffer(64 * 1024);
    for (uint64_t at = 0; at < size;) {
        // Reads at most 64 KiB at a time: 150000 bytes go as 65536, 65536 and 18928. A size of 0
        // hashes no bytes and still succeeds; `digest` is written only on success.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - at, buffer.size()));
        if (!file.readAt(offset + at, buffer.data(), chunk))
            return false;
        sha.update(buffer.data(), chunk);
        at += chunk;
    }
    digest = sha.hex();
    return true;
}

}  // namespace kplx
