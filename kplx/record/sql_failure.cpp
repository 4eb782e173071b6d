// A failed statement's SQLSTATE, and SQLite's native codes behind HY000, as a kind of failure.
#include "kplx/record/sql_failure.h"

namespace kplx::record {

namespace {

// SQLite's primary result codes (sqlite.org/rescode.html), as libsqliteodbc passes them on as
// the native code; an extended code carries the primary one in its low byte.
enum SqliteCode { kTooBig = 18, kConstraint = 19, kMismatch = 20, kRange = 25 };

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

SqlFailure ofDiagnostic(const odbc::Diagnostic &d)
{
    if (startsWith(d.state, "28") || startsWith(d.state, "IM"))
        return SqlFailure::setUp;
    // PostgreSQL's driver gives 08001 for every failed connection; its words tell a login the
    // server refused (a wrong password, an unknown role or database) from a server away.
    if (startsWith(d.state, "08"))
        for (const char *words : {"authentication failed", "does not exist", "pg_hba.conf", "Login failed"})
            if (d.message.find(words) != std::string::npos)
                return SqlFailure::setUp;
    if (startsWith(d.state, "23"))
        return SqlFailure::integrity;
    if (startsWith(d.state, "22"))
        return SqlFailure::unstorable;
    if (d.state == "HY000" || d.state == "S1000") {
        switch (d.native & 0xff) {
        case kConstraint: return SqlFailure::integrity;
        case kTooBig:
        case kMismatch:
        case kRange: return SqlFailure::unstorable;
        default: break;
        }
        // Some drivers give HY000 with the words only.
        if (d.message.find("UNIQUE constraint failed") != std::string::npos ||
            d.message.find("constraint failed") != std::string::npos)
            return SqlFailure::integrity;
    }
    return SqlFailure::transient;
}

}  // namespace

SqlFailure classify(const odbc::Status &failed)
{
    // The first diagnostic that says more than "try again" decides; a driver may stack a
    // general one (HY000, 01000) over the database's own.
    for (const odbc::Diagnostic &d : failed.diagnostics) {
        const SqlFailure kind = ofDiagnostic(d);
        if (kind != SqlFailure::transient)
            return kind;
    }
    return SqlFailure::transient;
}

}  // namespace kplx::record
