// The database's copy of a load's records, and what its sender has to say.
#include "kplx/session/plant_db_sink.h"

#include "kplx/output/console.h"
#include "kplx/record/connection_text.h"

namespace kplx {

namespace {

// The database's last chance at the end: long enough for a reconnection and a few hundred
// inserts, short enough that a station's operator is not kept waiting by a database away.
constexpr unsigned kDatabaseFinishMs = 5000;

}  // namespace

std::string plantDbLine(const std::string &claims, const std::string &backlog)
{
    if (backlog.empty())
        return claims;
    return (claims.empty() ? "" : claims + "; ") + backlog;
}

PlantDbSink::PlantDbSink(std::string connection, std::string logPath, const LogSink &log)
    : connection_(std::move(connection)), logPath_(std::move(logPath)), log_(log)
{
}

void PlantDbSink::started(const RunStart &)
{
    record::SenderOptions sending;
    sending.connection = connection_;
    sending.logPath = logPath_;
    sender_ = std::make_unique<record::DbSender>(sending);
}

void PlantDbSink::kept(const MeterReport &, const Record &record)
{
    if (sender_ && log_.tookLast())
        sender_->submit(record);   // on record in the log first: the database is its copy
}

void PlantDbSink::poll(Sink &to, const std::string &claims)
{
    if (!sender_)
        return;
    using Kind = DatabaseNews::Kind;
    for (const record::SenderEvent &e : sender_->takeEvents())
        to.database({e.kind == record::SenderEvent::Kind::connected ? Kind::connected : Kind::notice, e.text,
                     sender_->status().waiting});
    // While the database is away, each change of what waits is news of its own.
    const std::string line = plantDbLine(claims, backlog());
    if (line != lastLine_ && !line.empty())
        to.database({Kind::backlog, line, sender_->status().waiting});
    lastLine_ = line;
}

std::string PlantDbSink::backlog() const
{
    if (!sender_)
        return "";
    const record::SenderStatus s = sender_->status();
    if (s.connected || s.problem.empty())
        return "";
    return "database: " + std::to_string(s.waiting) + (s.waiting == 1 ? " record" : " records") + " waiting";
}

std::optional<size_t> PlantDbSink::recordsWaiting() const { return sender_ ? sender_->status().waiting : 0; }

// Records the database refused for good: named at the end, every run, until stored or skipped.
void PlantDbSink::tellRefused(const record::SenderStatus &s, RunEnd &end)
{
    if (s.refused == 0)
        return;
    std::string names;
    for (const record::RefusedNamed &r : s.refusedRecords) {
        end.databaseRefused.push_back(r.id);
        names += "\n  " + (r.id.empty() ? std::string("(no id)") : r.id) +
                 (r.lineNumber > 0 ? " (line " + std::to_string(r.lineNumber) + ")" : "") + ": " + r.problem;
    }
    console::complain("--db: " + std::to_string(s.refused) + (s.refused == 1 ? " record" : " records") + " of " + logPath_ +
                      " the database will not take; they stay in the log, and each run names them until they are "
                      "stored (kplx log push " + logPath_ + " --db ...):" + names);
}

// One more try for what waits, within a bound; what still waits is in the log, and the next
// run or `kplx log push` sends it. The exit code is the loads' own.
void PlantDbSink::closing(RunEnd &end)
{
    if (!sender_)
        return;
    const record::SenderStatus s = sender_->finish(kDatabaseFinishMs);
    for (const record::SenderEvent &e : sender_->takeEvents())
        if (e.kind != record::SenderEvent::Kind::connected)
            console::complain(e.text);
    end.databaseWaiting = static_cast<int64_t>(s.waiting);
    tellRefused(s, end);
    if (s.waiting == 0 && !s.catchingUp)
        return sender_.reset();
    const std::string n = std::to_string(s.waiting);
    const std::string what = s.waiting == 0   ? "the log's earlier records were not all checked"
                             : s.waiting == 1 ? "1 record of this run still waits"
                                              : n + " records of this run still wait";
    console::complain("--db: " + what + " for the database \"" + record::shownConnection(connection_) + "\"" +
                      (s.waiting > 0 && s.catchingUp ? " (and the log's earlier records were not all checked)" : "") +
                      "; they are in " + logPath_ + ": the next kplx load --db or kplx log push " + logPath_ + " sends them");
    sender_.reset();
}

}  // namespace kplx
