// The background sender: records handed over after the log has them go to the database in order.
#include "kplx/record/db_sender.h"

#include "kplx/platform/threads.h"
#include "kplx/platform/wide_path.h"
#include "kplx/record/connection_text.h"
#include "kplx/record/load_log.h"
#include "kplx/record/log_copy.h"
#include "kplx/record/monitor.h"
#include "kplx/record/send_cursor.h"
#include "kplx/record/sql_failure.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>

namespace kplx::record {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kEventsKept = 200;   // if nobody takes them, the oldest go
constexpr size_t kRefusedNamed = 50;  // refused records named at the end; the count says the rest

}  // namespace

// A record handed over, made into its row at once; `why` says what the table cannot hold when
// it does not fit.
struct QueuedRow {
    RecordRow row;
    bool fits = false;
    std::string why;
};

namespace {

// The catch-up: the log's records from the cursor to the log's end as it was when the sender
// started (what this run appends comes through submit()).
class CatchUp {
public:
    // False when there is nothing to check; an unreadable log is said once.
    bool begin(const std::string &logPath, const std::string &key, std::string &problem)
    {
        logPath_ = logPath;
        key_ = key;
        std::string error;
        if (logPath.empty() || !reader_.open(logPath, error)) {
            // No log yet is nothing to catch up; any other failure is worth saying.
            if (!logPath.empty() && fileExists(logPath))
                problem = error;
            return false;
        }
        uint64_t end = 0;
        ResumePoint from = resumePoint(logPath, key);
        if (!reader_.size(end) || !reader_.seek(from.offset, from.lineNumber, error)) {
            problem = error.empty() ? "cannot tell the size of " + logPath : error;
            return false;
        }
        if (from.offset >= end)
            return false;
        reader_.stopAt(end, true);
        copier_.emplace(reader_, database());
        return true;
    }

    uint64_t line() const { return reader_.lineNumber(); }
    LogCopier &copier() { return *copier_; }

    // One batch, and the cursor after it. A cursor that cannot be written costs the next
    // start a longer check, nothing else: its failure is passed over.
    LogCopier::Step step()
    {
        LogCopier::Step s = copier_->step();
        if (s == LogCopier::Step::more && copier_->lastChecked()) {
            const LogRecord &r = *copier_->lastChecked();
            std::string ignored;
            writeCursor(cursorPath(logPath_), SendCursor{key_, r.lineOffset, r.endOffset, r.lineNumber, r.row.id}, ignored);
        }
        return s;
    }

    void attach(PlantDb &db) { database_ = &db; }

private:
    PlantDb &database() { return *database_; }
    static bool fileExists(const std::string &path)
    {
        std::FILE *f = platform::openFile(path, "rb");
        if (f != nullptr)
            std::fclose(f);
        return f != nullptr;
    }

    std::string logPath_;
    std::string key_;
    LogReader reader_;
    PlantDb *database_ = nullptr;
    std::optional<LogCopier> copier_;
};

}  // namespace

struct DbSender::State {
    SenderOptions options;
    mutable Monitor monitor;
    // Under the monitor:
    std::deque<QueuedRow> queue;
    SenderStatus status;
    std::deque<SenderEvent> events;
    bool finishing = false;   // finish(): one more try, no waiting between tries
    bool stopping = false;    // finish() gave up waiting: stop at the next chance
    bool done = false;        // the thread has left its loop

    void event(SenderEvent::Kind kind, std::string text)
    {
        Held held(monitor);
        if (events.size() == kEventsKept)
            events.pop_front();
        events.push_back(SenderEvent{kind, std::move(text)});
    }

    void run();
    void queued(QueuedRow row);

private:
    enum class Next { go, again, stop };
    enum class Why { cannotConnect, lostConnection, busy, setUp };
    bool failed(const std::string &why, Why kind);
    void refusedRecord(uint64_t lineNumber, const std::string &id, const std::string &problem);
    Next connect(PlantDb &db, const std::string &shown);
    Next catchUpStep(CatchUp &catchUp, PlantDb &db);
    Next sendNext(PlantDb &db);

    // The sender's thread's own.
    unsigned retryMs = 0;
    bool everConnected = false;
    bool saidUnreachable = false;
    bool catchingUp = false;
};


// After a failure: said once, then a wait before the next try (none once finishing). False
// when the sender is to stop.
bool DbSender::State::failed(const std::string &why, Why kind)
{
    {
        Held held(monitor);
        status.connected = false;
        status.problem = why;
        status.setUpProblem = kind == Why::setUp;
        if (kind != Why::lostConnection)
            ++status.failedTries;
    }
    if (!saidUnreachable) {
        const std::string text =
            kind == Why::setUp       ? "database: " + why + "; records wait in the log until the connection is mended"
            : kind == Why::busy      ? "database: cannot store records now (" + why + "); records wait in the log and go when it takes them"
            : kind == Why::lostConnection ? "database: lost the connection (" + why + "); records wait in the log and go when it answers"
                                     : "database: cannot connect (" + why + "); records wait in the log and go when it answers";
        event(kind == Why::setUp ? SenderEvent::Kind::setUp : SenderEvent::Kind::unreachable, text);
        saidUnreachable = true;
    }
    Held held(monitor);
    if (finishing || stopping)
        return false;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(retryMs);
    while (!finishing && !stopping && Clock::now() < until)
        monitor.waitMs(static_cast<unsigned>(
            std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count())));
    retryMs = std::min(options.longestRetryMs, retryMs * 2);
    // Woken by finish(): that is the one more try, made now.
    return !stopping;
}

// Opens the database if it is not open. False when it cannot be: `failed` has been told.
DbSender::State::Next DbSender::State::connect(PlantDb &db, const std::string &shown)
{
    if (db.isOpen())
        return Next::go;
    odbc::Status s = db.open(options.connection, options.database);
    if (!s.ok)
        return failed(s.text(), classify(s) == SqlFailure::setUp ? Why::setUp : Why::cannotConnect) ? Next::again : Next::stop;
    {
        Held held(monitor);
        status.connected = true;
        status.problem.clear();
        status.failedTries = 0;
    }
    if (!everConnected || saidUnreachable)
        event(SenderEvent::Kind::connected, "database: connected to " + shown);
    everConnected = true;
    saidUnreachable = false;
    return Next::go;
}

// One batch of the log's earlier records.
DbSender::State::Next DbSender::State::catchUpStep(CatchUp &catchUp, PlantDb &db)
{
    const CopyCounts before = catchUp.copier().counts();
    const size_t refusedBefore = catchUp.copier().refused().size();
    LogCopier::Step s = catchUp.step();
    const CopyCounts &now = catchUp.copier().counts();
    {
        Held held(monitor);
        status.sent += now.sent - before.sent;
        status.alreadyThere += now.alreadyThere - before.alreadyThere;
        status.refused += now.refused - before.refused;
        status.catchUpLine = catchUp.line();
    }
    for (size_t i = refusedBefore; i < catchUp.copier().refused().size(); ++i) {
        const RefusedRecord &r = catchUp.copier().refused()[i];
        refusedRecord(r.lineNumber, r.id, r.problem);
    }
    if (s == LogCopier::Step::lost) {
        db.close();
        const Stored how = catchUp.copier().lostHow();
        const Why why = how == Stored::busy ? Why::busy : how == Stored::setUp ? Why::setUp : Why::lostConnection;
        return failed(catchUp.copier().problem(), why) ? Next::again : Next::stop;
    }
    retryMs = options.firstRetryMs;
    if (s == LogCopier::Step::end) {
        catchingUp = false;
        {
            Held held(monitor);
            status.catchingUp = false;
        }
        event(SenderEvent::Kind::caughtUp, "database: the log's earlier records are in (" + std::to_string(now.sent) +
                                               " sent now, " + std::to_string(now.alreadyThere) + " there before)");
    }
    return Next::again;
}

// The record at the head of the queue, once one is there.
DbSender::State::Next DbSender::State::sendNext(PlantDb &db)
{
    QueuedRow next;
    {
        Held held(monitor);
        while (queue.empty() && !finishing && !stopping)
            monitor.waitMs(60000);
        if (queue.empty() || stopping)
            return Next::stop;   // finishing with nothing left, or told to stop
        next = queue.front();
    }
    const RecordRow &row = next.row;
    StoreOutcome out;
    if (!next.fits) {
        out.how = Stored::refused;
        out.problem = "not a record the table can hold: " + next.why;
    } else {
        out = db.store(row);
    }
    if (out.how == Stored::lost || out.how == Stored::busy || out.how == Stored::setUp) {
        // Busy: the record goes again in its turn, after the wait; nothing behind it passes it.
        db.close();
        const Why reason = out.how == Stored::busy ? Why::busy : out.how == Stored::setUp ? Why::setUp : Why::lostConnection;
        return failed(out.problem, reason) ? Next::again : Next::stop;
    }
    retryMs = options.firstRetryMs;
    {
        Held held(monitor);
        queue.pop_front();
        status.waiting = queue.size();
        if (out.how == Stored::inserted)
            ++status.sent;
        else if (out.how == Stored::alreadyThere)
            ++status.alreadyThere;
        else
            ++status.refused;
    }
    if (out.how == Stored::refused)
        refusedRecord(0, row.id, out.problem);
    return Next::again;
}

// A record the table will never hold: said now, and kept for the end of the run.
void DbSender::State::refusedRecord(uint64_t lineNumber, const std::string &id, const std::string &problem)
{
    const std::string name = id.empty() ? std::string("(no id)") : id;
    event(SenderEvent::Kind::refused, "database: refused " +
                                          (lineNumber > 0 ? "the record of log line " + std::to_string(lineNumber) + " (" + name + ")"
                                                          : "record " + name) +
                                          ": " + problem + "; it stays in the log");
    Held held(monitor);
    if (status.refusedRecords.size() < kRefusedNamed)
        status.refusedRecords.push_back(RefusedNamed{lineNumber, id, problem});
}

void DbSender::State::run()
{
    PlantDb db;
    const std::string shown = shownConnection(options.connection);
    retryMs = options.firstRetryMs;

    CatchUp catchUp;
    catchUp.attach(db);
    std::string problem;
    catchingUp = catchUp.begin(options.logPath, databaseKey(options.connection), problem);
    if (!problem.empty())
        event(SenderEvent::Kind::logUnreadable, "database: cannot check the log's earlier records: " + problem);
    {
        Held held(monitor);
        status.catchingUp = catchingUp;
        status.catchUpLine = catchUp.line();
    }

    for (;;) {
        {
            Held held(monitor);
            if (stopping)
                break;
        }
        Next next = connect(db, shown);
        if (next == Next::go)
            next = catchingUp ? catchUpStep(catchUp, db) : sendNext(db);
        if (next == Next::stop)
            break;
    }
    db.close();
    Held held(monitor);
    status.connected = false;
    done = true;
    monitor.notifyAll();
}

DbSender::DbSender(SenderOptions options) : state_(std::make_shared<State>())
{
    state_->options = std::move(options);
    state_->status.catchingUp = !state_->options.logPath.empty();   // until the log is checked
    std::shared_ptr<State> state = state_;
    thread_ = std::make_unique<platform::Thread>([state] { state->run(); });
}

DbSender::~DbSender()
{
    if (!thread_)
        return;
    {
        Held held(state_->monitor);
        state_->stopping = true;
        state_->monitor.notifyAll();
    }
    thread_->join();   // after the driver call in hand, if any
}

void DbSender::State::queued(QueuedRow row)
{
    Held held(monitor);
    queue.push_back(std::move(row));
    status.waiting = queue.size();
    monitor.notifyAll();
}

void DbSender::submit(const std::string &record)
{
    QueuedRow q;
    q.fits = rowFromRecord(record, q.row, q.why);
    state_->queued(std::move(q));
}

void DbSender::submit(const Record &record)
{
    std::string line = logLine(record);
    line.pop_back();   // its newline
    QueuedRow q;
    q.fits = rowFromRecord(record, line, q.row, q.why);
    state_->queued(std::move(q));
}

SenderStatus DbSender::status() const
{
    Held held(state_->monitor);
    return state_->status;
}

std::vector<SenderEvent> DbSender::takeEvents()
{
    Held held(state_->monitor);
    std::vector<SenderEvent> out(state_->events.begin(), state_->events.end());
    state_->events.clear();
    return out;
}

SenderStatus DbSender::finish(unsigned budgetMs)
{
    if (!thread_)
        return status();
    bool done = false;
    {
        Held held(state_->monitor);
        state_->finishing = true;
        state_->monitor.notifyAll();
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(budgetMs);
        while (!state_->done && Clock::now() < until)
            state_->monitor.waitMs(static_cast<unsigned>(
                std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count())));
        state_->stopping = true;
        state_->monitor.notifyAll();
        done = state_->done;
    }
    if (done) {
        thread_->join();
        thread_.reset();
    } else {
        // Inside a driver call that outlasts the budget, which nothing can cut short: left to
        // end on its own (it holds the state it needs) while the process goes on to exit.
        (void)thread_.release();
    }
    Held held(state_->monitor);
    SenderStatus s = state_->status;
    s.waiting = state_->queue.size();
    s.finished = true;
    return s;
}

}  // namespace kplx::record
