// What a failed statement means for a record or a claim, read from the driver's SQLSTATE (and
// its native code where the SQLSTATE is generic, as SQLite's driver gives HY000 for most of
// its failures). Only what the database can never accept is final: a data exception (class
// 22) or an integrity violation (class 23). Everything else (a lock, a busy or read-only
// database, a serialization failure or deadlock, a timeout, a full disk, a connection lost, an
// administrator's shutdown) may pass, so a record waits and is sent again. A refused login or
// a missing driver is the set-up's fault: said at once, and the records wait for a fix.
#pragma once

#include "kplx/record/odbc.h"

namespace kplx::record {

enum class SqlFailure {
    transient,    // try again later
    integrity,    // class 23: a key already there (ours or another's), a check or a NOT NULL
    unstorable,   // class 22, or SQLite's too big, mismatch, range: this value never fits
    setUp,        // class 28 (login refused), IM (driver or data source missing)
};

SqlFailure classify(const odbc::Status &failed);

}  // namespace kplx::record
