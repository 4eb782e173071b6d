// The file kplx loads: a packed utility (database and trailer at its end, as the utility reads
// itself) or, with --raw, the database alone. Either way what is held is the database and its
// trailer, as the utility would send them, so that the meter gets the same frames byte for
// byte; the utility in front of a packed database is never read.
#pragma once

#include "core/database.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kplx {

struct DatabaseFile {
    std::vector<uint8_t> image;   // the database and its trailer
    core::DatabaseView view;      // points into `image`
    std::string error;            // why the file cannot be loaded ("" when it can)

    bool ok() const { return error.empty(); }

    DatabaseFile() = default;
    DatabaseFile(DatabaseFile &&) = default;   // the vector's bytes stay where `view` points
    DatabaseFile &operator=(DatabaseFile &&) = default;
    DatabaseFile(const DatabaseFile &) = delete;
    DatabaseFile &operator=(const DatabaseFile &) = delete;
};

// What --raw lets through. A raw FILE that is a Windows program (a packed utility, most likely)
// is refused, or it would go to the meter as its database, unless forced; `forceOffered`: the
// command has --force, and the refusal names it.
struct RawPolicy {
    bool force = false;
    bool forceOffered = false;
};

// Only a regular file, and only one whose size a database and the utility can have.
DatabaseFile readDatabaseFile(const std::string &path, bool raw, RawPolicy policy = RawPolicy());

class InputFile;

// Empty when `input` may be loaded as a raw database; else why not.
std::string rawRefusal(InputFile &input, RawPolicy policy);

// The SHA-256 of a database's bytes, as the log, the JSON and kplx info give it: of one held in
// memory, or of `size` bytes from `offset` of a file, read in pieces (false, with the file's
// error, when they cannot be read).
std::string databaseSha256(const core::DatabaseView &database);
bool databaseSha256(InputFile &file, uint64_t offset, uint64_t size, std::string &digest);

}  // namespace kplx
