// How far a log is known to be in a database: a small file beside the log (LOG.db-cursor)
// naming the database and the last record checked, so that the next run sends what an earlier
// one left waiting by reading the log from there, not from its beginning.
//
// Why a cursor and not "check the whole log at every start": a station's log grows by every
// load for years, and checking it all costs a look-up per hundred records each time; the
// cursor makes a start cost only what came after it. A cursor is only a shortcut, never the
// truth: it is trusted only while it names this database (the connection string without its
// password) and its record is still where it says, with its id; anything else (another
// database, a log rotated or rewritten, a cursor torn or missing) makes kplx read the log from
// the beginning. Sending a record twice is harmless (its id is the key), so a cursor behind the
// truth costs time only; it is never moved past a record not known to be in the table. Several
// kplx sharing a log write it whole (a new file renamed over the old), each from what it has
// checked itself, so whichever lands last is true too.
#pragma once

#include <cstdint>
#include <string>

namespace kplx::record {

struct SendCursor {
    std::string database;      // databaseKey() of the connection string
    uint64_t lineOffset = 0;   // where the last record checked begins
    uint64_t endOffset = 0;    // just past it: reading goes on from here
    uint64_t lineNumber = 0;   // its line
    std::string id;            // its id
};

std::string cursorPath(const std::string &logPath);

bool readCursor(const std::string &path, SendCursor &cursor);
bool writeCursor(const std::string &path, const SendCursor &cursor, std::string &error);

// Where checking `logPath` for the database `databaseKey` begins.
struct ResumePoint {
    uint64_t offset = 0;
    uint64_t lineNumber = 0;   // of the line before `offset`
    bool fromCursor = false;
    std::string why;           // why the cursor was not used, when there was one
};
ResumePoint resumePoint(const std::string &logPath, const std::string &databaseKey);

}  // namespace kplx::record
