// The background sender: copies each record into the plant's database after the log has it.
// The log is the truth and the spool; the database is a copy that catches up from it, so a load
// never waits for the database and no record is lost while it is away.
//
// A load appends its record to the log (synced), then hands the same record to submit(), which
// only queues it, made into its row. The sender's own thread stores the records in the order
// given, each unless its id is in the table (a resend after a reply that never came is
// harmless). When the database cannot be reached or the connection drops, the records wait in
// order, the sender tries again after 0.5 s, then twice as long each time up to 30 s, and
// carries on where it stopped once the database answers. A database that answers but cannot
// take a record now (locked, read-only, full, a serialization failure: see sql_failure.h) is
// waited for the same way, the record kept at the head of the queue. Only a record the table
// can never hold is reported and passed over: it stays in the log, named at the end of the
// run, and the cursor never passes it.
//
// Before the first record of this run the sender checks the log's earlier records, from where
// the cursor beside the log says an earlier run got to (see send_cursor.h), and sends those
// the table lacks: what a run left waiting at its exit, or lost in a crash, goes with the next.
//
// At exit, finish() gives it one more try within a time budget and says how many records still
// wait; they are in the log, and the next run or `kplx log push` sends them.
#pragma once

#include "kplx/record/plant_db.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kplx::platform {
class Thread;
}

namespace kplx::record {

struct SenderOptions {
    std::string connection;   // --db
    std::string logPath;      // --log: read back for the catch-up; "" for none
    unsigned firstRetryMs = 500;
    unsigned longestRetryMs = 30000;
    PlantDbOptions database;
};

struct RefusedNamed {
    uint64_t lineNumber = 0;   // in the log; 0 for a record of this run
    std::string id;
    std::string problem;
};

struct SenderStatus {
    size_t waiting = 0;           // records handed over and not yet in the table
    bool connected = false;
    bool catchingUp = false;      // the log's earlier records are still being checked...
    uint64_t catchUpLine = 0;     // ...after this line
    uint64_t sent = 0;            // inserted by this sender (catch-up included)
    uint64_t alreadyThere = 0;
    uint64_t refused = 0;
    unsigned failedTries = 0;     // connections tried in vain since the last success
    std::string problem;          // the last failure, passwords hidden; "" once sending again
    bool setUpProblem = false;    // that failure is the set-up's: a login refused, a driver missing
    std::vector<RefusedNamed> refusedRecords;   // the first of those refused, to name at the end
    bool finished = false;        // finish() returned with the sender stopped
};

// What the user should hear about, once each (the sender never prints).
struct SenderEvent {
    enum class Kind {
        connected,        // first, or again after a failure
        unreachable,      // cannot connect, lost the connection, or busy: records will wait
        setUp,            // the login refused or the driver missing: records wait for a fix
        refused,          // a record the database will not take; it stays in the log
        caughtUp,         // the log's earlier records are all checked
        logUnreadable,    // the catch-up cannot read the log
    };
    Kind kind;
    std::string text;     // one line, passwords hidden
};

class DbSender {
public:
    // Starts the thread; nothing is connected or read before it runs.
    explicit DbSender(SenderOptions options);
    ~DbSender();   // stops after the call in hand, if finish() was not called
    DbSender(const DbSender &) = delete;
    DbSender &operator=(const DbSender &) = delete;

    // A record as the log has it (one line, with or without its newline).
    void submit(const std::string &record);
    // A record as made, the same as its line in the log, which is not parsed again.
    void submit(const Record &record);
    SenderStatus status() const;
    std::vector<SenderEvent> takeEvents();

    // Sends what waits, trying once more if the database is away, for at most `budgetMs`; then
    // stops the thread. The status says what still waits. A driver call that outlasts the
    // budget is left to finish on its own while the process ends.
    SenderStatus finish(unsigned budgetMs);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<platform::Thread> thread_;
};

}  // namespace kplx::record
