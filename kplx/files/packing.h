// Packing and reading a packed utility, for kplx pack and kplx info: a database and its trailer
// appended to a copy of the utility, and what a file carries. The utility must be a Windows
// program and both inputs regular files; the output appears whole or not at all
// (output_file.h); the inputs are only read. Nothing is printed here: the commands say it.
#pragma once

#include <cstdint>
#include <string>

namespace kplx {

struct PackRequest {
    std::string utility;
    std::string database;
    std::string output;
    bool replace = false;   // the utility already carries a database: drop it first
};

// Why a pack or an info failed: kExitOk and "" when it did not.
struct PackingFailure {
    int code = 0;
    std::string message;
    explicit operator bool() const { return code != 0; }
};

struct Packed {
    uint64_t utilityBytes = 0;    // the utility's program, without any database it carried
    uint64_t databaseBytes = 0;
};

struct Carried {                  // what a packed file carries
    uint32_t size = 0;            // the database's bytes
    std::string sha256;           // of those bytes
    uint32_t blockCount = 0;      // N >> 7
    uint64_t frameCount = 0;      // data frames a load sends: blockCount + 1
    uint64_t offset = 0;          // where the database starts in the file
};

PackingFailure packDatabase(const PackRequest &request, Packed &packed);
PackingFailure readCarried(const std::string &file, Carried &carried);

}  // namespace kplx
