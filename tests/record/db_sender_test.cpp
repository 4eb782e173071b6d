// The background sender on SQLite's driver: records in order, a database that is away and
// comes back, the one more try at exit, and the next run catching up from the log. A SQLite
// database in a folder that does not exist yet cannot be opened: the database is "away" until
// the test makes the folder.
#include "kplx/record/db_sender.h"

#include "kplx/record/connection_text.h"
#include "kplx/record/record_columns.h"
#include "kplx/record/send_cursor.h"
#include "record_support.h"

using namespace kplx::record;
using namespace recordtest;

namespace {

class Sender : public TempDir {
protected:
    fs::path database() const { return dir / "db" / "plant.db"; }
    fs::path log() const { return dir / "plant.log"; }

    SenderOptions options(unsigned firstRetryMs = 20) const
    {
        SenderOptions o;
        o.connection = "Driver={SQLite3};Database=" + database().string() + ";Pwd=hunter2;";
        o.logPath = log().string();
        o.firstRetryMs = firstRetryMs;
        o.longestRetryMs = 200;
        return o;
    }

    // As a load does it: the log first, then the sender.
    void load(DbSender &sender, unsigned n, unsigned run = 1)
    {
        append(log(), line(record(n, run)));
        sender.submit(line(record(n, run)));
    }

    std::vector<std::string> storedIds() const { return fs::exists(database()) ? idsOf(sqliteRows(database())) : std::vector<std::string>(); }

    static std::vector<std::string> ids(unsigned from, unsigned to, unsigned run = 1)
    {
        std::vector<std::string> out;
        for (unsigned n = from; n < to; ++n)
            out.push_back(idOf(n, run));
        return out;
    }

    static bool has(const std::vector<SenderEvent> &events, SenderEvent::Kind kind, const std::string &text = "")
    {
        for (const SenderEvent &e : events)
            if (e.kind == kind && e.text.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(Sender, RecordsGoInTheOrderGiven)
{
    fs::create_directories(database().parent_path());
    DbSender sender(options());
    for (unsigned n = 0; n < 30; ++n)
        load(sender, n);
    ASSERT_TRUE(eventually([&] { return sender.status().sent == 30; })) << sender.status().problem;
    SenderStatus s = sender.finish(10000);
    EXPECT_EQ(0u, s.waiting);
    EXPECT_EQ(ids(0, 30), storedIds());
    for (const json &row : sqliteRows(database()))
        EXPECT_EQ(row["id"].get<std::string>(), json::parse(row["record"].get<std::string>())["id"]);
}

TEST_F(Sender, RecordsWaitWhileTheDatabaseIsAwayAndGoWhenItReturns)
{
    DbSender sender(options());
    for (unsigned n = 0; n < 5; ++n)
        load(sender, n);
    ASSERT_TRUE(eventually([&] { return sender.status().failedTries >= 3; }));
    SenderStatus away = sender.status();
    EXPECT_EQ(5u, away.waiting);
    EXPECT_FALSE(away.connected);
    EXPECT_NE(std::string::npos, away.problem.find("connect failed")) << away.problem;
    for (unsigned n = 5; n < 8; ++n)
        load(sender, n);

    fs::create_directories(database().parent_path());
    ASSERT_TRUE(eventually([&] { return sender.status().waiting == 0; })) << sender.status().problem;
    EXPECT_EQ(ids(0, 8), storedIds());
    SenderStatus back = sender.status();
    EXPECT_TRUE(back.connected);
    EXPECT_EQ("", back.problem);
    EXPECT_EQ(0u, back.failedTries);
    // Said once each, however many tries it took; and never the password.
    std::vector<SenderEvent> events = sender.takeEvents();
    EXPECT_EQ(1, std::count_if(events.begin(), events.end(), [](const SenderEvent &e) { return e.kind == SenderEvent::Kind::unreachable; }));
    EXPECT_TRUE(has(events, SenderEvent::Kind::connected, "Pwd=***"));
    for (const SenderEvent &e : events)
        EXPECT_EQ(std::string::npos, e.text.find("hunter2")) << e.text;
    sender.finish(10000);
}

TEST_F(Sender, AtExitOneMoreTryThenWhatStillWaits)
{
    DbSender sender(options(3600 * 1000));   // after the first failure, no try until finish()
    load(sender, 0);
    load(sender, 1);
    ASSERT_TRUE(eventually([&] { return sender.status().failedTries == 1; }));
    SenderStatus s = sender.finish(10000);
    EXPECT_EQ(2u, s.failedTries);   // exactly one more
    EXPECT_EQ(2u, s.waiting);
    EXPECT_TRUE(s.finished);
}

TEST_F(Sender, AtExitTheOneMoreTrySendsAllThatWaits)
{
    DbSender sender(options(3600 * 1000));
    for (unsigned n = 0; n < 4; ++n)
        load(sender, n);
    ASSERT_TRUE(eventually([&] { return sender.status().failedTries == 1; }));
    fs::create_directories(database().parent_path());
    SenderStatus s = sender.finish(60000);
    EXPECT_EQ(0u, s.waiting);
    EXPECT_EQ(4u, s.sent);
    EXPECT_EQ(ids(0, 4), storedIds());
}

TEST_F(Sender, ARecordTheDatabaseRefusesIsSaidAndTheRestGoOn)
{
    fs::create_directories(database().parent_path());
    DbSender sender(options());
    load(sender, 0);
    sender.submit("{\"schema\":1,\"id\":\"" + idOf(1) + "\"}");   // a record the table cannot hold
    load(sender, 2);
    ASSERT_TRUE(eventually([&] { return sender.status().waiting == 0; }));
    SenderStatus s = sender.finish(10000);
    EXPECT_EQ(2u, s.sent);
    EXPECT_EQ(1u, s.refused);
    EXPECT_TRUE(has(sender.takeEvents(), SenderEvent::Kind::refused, idOf(1)));
    EXPECT_EQ((std::vector<std::string>{idOf(0), idOf(2)}), storedIds());
}

// A run that ended with records waiting (or crashed): the next run's sender sends them from the
// log first, then its own; the cursor beside the log keeps a later start from reading it all.
TEST_F(Sender, TheNextRunCatchesUpFromTheLog)
{
    {
        DbSender first(options(3600 * 1000));
        for (unsigned n = 0; n < 150; ++n)   // more than one look-up batch
            load(first, n, 1);
        ASSERT_TRUE(eventually([&] { return first.status().failedTries == 1; }));
        EXPECT_EQ(150u, first.finish(10000).waiting);
    }
    fs::create_directories(database().parent_path());
    {
        DbSender second(options());
        ASSERT_TRUE(eventually([&] { return !second.status().catchingUp; }));
        EXPECT_TRUE(has(second.takeEvents(), SenderEvent::Kind::caughtUp, "150 sent now"));
        for (unsigned n = 0; n < 3; ++n)
            load(second, n, 2);
        SenderStatus s = second.finish(10000);
        EXPECT_EQ(153u, s.sent);
        EXPECT_EQ(0u, s.waiting);
    }
    std::vector<std::string> want = ids(0, 150, 1);
    for (const std::string &id : ids(0, 3, 2))
        want.push_back(id);
    EXPECT_EQ(want, storedIds());   // the earlier run's first, in the log's order
    SendCursor cursor;
    ASSERT_TRUE(readCursor(cursorPath(log().string()), cursor));
    EXPECT_EQ(idOf(149, 1), cursor.id);   // the last record of the log as the second run found it
    EXPECT_EQ(std::string::npos, cursor.database.find("hunter2"));

    // A record removed from the table before the cursor is not checked again at the next start;
    // one after it is (only `kplx log push` reads a log whole).
    ASSERT_EQ(0, shell("python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('DELETE FROM kplx_loads WHERE id IN (?, ?)', "
                       "(sys.argv[2], sys.argv[3])); c.commit()\" " +
                       quoted(database().string()) + " " + idOf(5, 1) + " " + idOf(1, 2))
                     .code);
    {
        DbSender third(options());
        ASSERT_TRUE(eventually([&] { return !third.status().catchingUp; }));
        SenderStatus s = third.finish(10000);
        EXPECT_EQ(1u, s.sent);   // idOf(1, 2)
        EXPECT_EQ(2u, s.alreadyThere);
    }
    EXPECT_EQ(152u, storedIds().size());
}

TEST_F(Sender, ACursorThatDoesNotFitMeansReadingTheWholeLog)
{
    fs::create_directories(database().parent_path());
    for (unsigned n = 0; n < 4; ++n)
        append(log(), line(record(n)));
    const std::string key = databaseKey(options().connection);
    const uint64_t second = line(record(0)).size();
    const uint64_t third = second + line(record(1)).size();
    struct {
        const char *what;
        SendCursor cursor;
    } cases[] = {
        {"another database", SendCursor{"Driver={SQLite3};Database=/elsewhere.db;", second, third, 2, idOf(1)}},
        {"another record there", SendCursor{key, second, third, 2, idOf(3)}},
        {"not at a line's beginning", SendCursor{key, second + 1, third, 2, idOf(1)}},
        {"beyond the log's end", SendCursor{key, third * 10, third * 11, 40, idOf(1)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        ASSERT_TRUE(writeCursor(cursorPath(log().string()), c.cursor, error)) << error;
        EXPECT_FALSE(resumePoint(log().string(), key).fromCursor);
    }
    // The same cursor, right: reading goes on after its record.
    std::string error;
    ASSERT_TRUE(writeCursor(cursorPath(log().string()), SendCursor{key, second, third, 2, idOf(1)}, error));
    ResumePoint from = resumePoint(log().string(), key);
    EXPECT_TRUE(from.fromCursor);
    EXPECT_EQ(third, from.offset);
    EXPECT_EQ(2u, from.lineNumber);
    // A torn cursor file is no cursor.
    append(cursorPath(log().string()), "{\"database\":");
    EXPECT_FALSE(resumePoint(log().string(), key).fromCursor);
}

}  // namespace

namespace {

// Another connection holds SQLite's write lock (BEGIN IMMEDIATE) from when `locked` appears
// until `release` does.
void holdWriteLock(const fs::path &database, const fs::path &locked, const fs::path &release)
{
    const std::string script = "import os, sqlite3, sys, time\n"
                               "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                               "c.execute('BEGIN IMMEDIATE')\n"
                               "open(sys.argv[2], 'w').close()\n"
                               "while not os.path.exists(sys.argv[3]): time.sleep(0.01)\n"
                               "c.execute('COMMIT')\n";
    shell("python3 -c " + quoted(script) + " " + quoted(database.string()) + " " + quoted(locked.string()) + " " +
          quoted(release.string()) + " >/dev/null 2>&1 &");
}

// A busy database delays a record, never skips it: the records wait in order while another
// connection holds the lock, are refused none, and go in the same run once it is let go.
TEST_F(Sender, ALockedDatabaseDelaysRecordsAndSkipsNone)
{
    fs::create_directories(database().parent_path());
    {
        DbSender first(options());
        load(first, 0);
        ASSERT_EQ(0u, first.finish(10000).waiting);
    }
    holdWriteLock(database(), dir / "locked", dir / "release");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "locked"); }));
    SenderOptions o = options();
    o.connection = "Driver={SQLite3};Database=" + database().string() + ";Timeout=50;";   // the driver's wait for a lock
    DbSender sender(o);
    for (unsigned n = 1; n < 4; ++n)
        load(sender, n);
    std::vector<SenderEvent> events;
    ASSERT_TRUE(eventually([&] {
        for (const SenderEvent &e : sender.takeEvents())
            events.push_back(e);
        return has(events, SenderEvent::Kind::unreachable, "cannot store records now");
    })) << sender.status().problem;
    EXPECT_NE(std::string::npos, sender.status().problem.find("locked")) << sender.status().problem;
    EXPECT_EQ(0u, sender.status().refused);
    append(dir / "release", "");
    ASSERT_TRUE(eventually([&] { return sender.status().waiting == 0; })) << sender.status().problem;
    EXPECT_EQ(0u, sender.finish(10000).refused);
    EXPECT_EQ(ids(0, 4), storedIds());
}

// The cursor never passes a record the table refused: the next run checks it, and names it,
// again; the records after it are stored all the same.
TEST_F(Sender, TheCursorStopsShortOfARefusedRecord)
{
    fs::create_directories(database().parent_path());
    const std::string create = schemaStatements(Dialect::standard)[0];
    ASSERT_EQ(0, shell("python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute(sys.argv[2]); c.commit()\" " +
                       quoted(database().string()) + " " + quoted(create.substr(0, create.size() - 1) + ", CHECK (result <> 'nak'))"))
                     .code);
    for (unsigned n = 0; n < 8; ++n)   // record 4 is a nak
        append(log(), line(record(n)));
    for (int run = 0; run < 2; ++run) {
        DbSender sender(options());
        ASSERT_TRUE(eventually([&] { return !sender.status().catchingUp; }));
        const SenderStatus s = sender.finish(10000);
        EXPECT_EQ(1u, s.refused) << "run " << run;
        ASSERT_EQ(1u, s.refusedRecords.size());
        EXPECT_EQ(idOf(4), s.refusedRecords[0].id);
        EXPECT_EQ(5u, s.refusedRecords[0].lineNumber);
        SendCursor cursor;
        ASSERT_TRUE(readCursor(cursorPath(log().string()), cursor));
        EXPECT_EQ(idOf(3), cursor.id);
    }
    EXPECT_EQ(7u, storedIds().size());
}

}  // namespace
