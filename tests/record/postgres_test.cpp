// A real PostgreSQL of the tests' own, reached through odbc-postgresql: records as the log
// has them, each once, `kplx log push`, and a crash of the server while records stream in.
#include "kplx/record/plant_db.h"
#include "kplx/record/db_sender.h"

#include "postgres_server.h"

#include <atomic>
#include <thread>

using namespace kplx::record;
using namespace recordtest;

namespace {

class Postgres : public WithPostgres<TempDir> {
protected:
    void SetUp() override
    {
        WithPostgres::SetUp();
        if (!serverUp())
            return;
        database_ = databaseFor("plant_");
        ASSERT_TRUE(server_->createDatabase(database_));
    }

    std::string connection() const { return server_->connection(database_); }
    std::vector<json> rows() const { return server_->rows(database_); }

    std::string database_;
};

TEST_F(Postgres, RowsMatchTheLogFieldForFieldAndAResendIsHarmless)
{
    PlantDb db;
    kplx::odbc::Status s = db.open(connection());
    ASSERT_TRUE(s.ok) << s.text();
    for (unsigned n = 0; n < 8; ++n) {
        RecordRow row;
        std::string why;
        ASSERT_TRUE(rowFromRecord(record(n).dump(), row, why));
        ASSERT_EQ(Stored::inserted, db.store(row).how);
        EXPECT_EQ(Stored::alreadyThere, db.store(row).how);   // as after a reply that never came
    }
    std::vector<json> got = rows();
    ASSERT_EQ(8u, got.size());
    for (unsigned n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        expectRowMatches(record(n), got[n]);
    }
    // The column types the schema names, as PostgreSQL made them.
    Ran types = server_->psql(database_, "SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position) "
                                         "FROM information_schema.columns WHERE table_name = 'kplx_loads' AND "
                                         "column_name IN ('id', 'seconds', 'passed', 'record')");
    EXPECT_EQ("id character varying, passed integer, seconds double precision, record text\n", types.out);
}

TEST_F(Postgres, LogPushSendsOnlyWhatIsMissing)
{
    const fs::path log = dir / "plant.log";
    for (unsigned n = 0; n < 5; ++n)
        append(log, line(record(n)));
    {
        PlantDb db;
        ASSERT_TRUE(db.open(connection()).ok);
        RecordRow row;
        std::string why;
        ASSERT_TRUE(rowFromRecord(record(3).dump(), row, why));
        ASSERT_EQ(Stored::inserted, db.store(row).how);
    }
    Ran r = shell(quoted(KPLX_PATH) + " log push " + quoted(log.string()) + " --db " + quoted(connection()) + " 2>&1");
    EXPECT_EQ(0, r.code) << r.out;
    EXPECT_EQ(log.string() + ": 5 records: 4 sent, 1 already there, 0 failed\n", r.out);
    EXPECT_EQ(5u, rows().size());
}

// The server crashes (pg_ctl stop -m immediate: every connection cut, nothing said) while a
// station's records stream in, and comes back. Every record arrives, once.
TEST_F(Postgres, ACrashWhileRecordsStreamInLosesNoneAndDoublesNone)
{
    SenderOptions o;
    o.connection = connection();
    // No catch-up: each record goes through submit() alone, so the counts below are exact.
    o.firstRetryMs = 50;
    o.longestRetryMs = 400;
    DbSender sender(o);
    constexpr unsigned kRecords = 60;
    std::atomic<unsigned> handed{0};
    std::atomic<bool> hold{true};   // before the thread starts, or its second half may run early
    std::thread station([&] {
        for (unsigned n = 0; n < kRecords; ++n) {
            while (hold && n >= 30)
                usleep(1000);   // the second half waits until the server is down
            append(dir / "plant.log", line(record(n)));
            sender.submit(line(record(n)));
            handed = n + 1;
            usleep(5000);
        }
    });
    ASSERT_TRUE(eventually([&] { return sender.status().sent >= 10; }));
    ASSERT_TRUE(server_->crash());
    hold = false;
    // Down long enough that records pile up and tries fail.
    ASSERT_TRUE(eventually([&] { return sender.status().failedTries >= 3 && sender.status().waiting >= 5; }));
    EXPECT_FALSE(sender.status().connected);
    ASSERT_TRUE(server_->serverStart());
    station.join();
    ASSERT_TRUE(eventually([&] { return sender.status().waiting == 0; })) << sender.status().problem;
    SenderStatus s = sender.finish(10000);
    EXPECT_EQ(kRecords, s.sent + s.alreadyThere);   // a record whose reply was lost counts as there

    Ran counted = server_->psql(database_, "SELECT count(*), count(DISTINCT id) FROM kplx_loads");
    EXPECT_EQ(std::to_string(kRecords) + "|" + std::to_string(kRecords) + "\n", counted.out);
    std::vector<std::string> want;
    for (unsigned n = 0; n < kRecords; ++n)
        want.push_back(idOf(n));
    std::vector<std::string> got = idsOf(rows());
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(want, got);
}

// A database that answers but will not take records now: read-only (as after a failover to a
// standby, SQLSTATE 25006), its connections cut (pg_terminate_backend), its table locked past
// kplx's statement timeout. The records wait, in order, none refused, and go in the same run
// once it takes writes again. A refused login is said as the set-up's fault.
TEST_F(Postgres, ReadOnlyCutOrLockedTheRecordsWaitAndNoneIsRefused)
{
    SenderOptions o;
    o.connection = connection();
    o.firstRetryMs = 20;
    o.longestRetryMs = 100;
    o.database.queryTimeoutSeconds = 1;
    DbSender sender(o);
    sender.submit(line(record(0)));
    ASSERT_TRUE(eventually([&] { return sender.status().sent == 1; })) << sender.status().problem;
    const std::string cut = "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                            "AND pid <> pg_backend_pid()";
    ASSERT_EQ(0, server_->psql("postgres", "ALTER DATABASE " + database_ + " SET default_transaction_read_only = on").code);
    ASSERT_EQ(0, server_->psql(database_, cut).code);
    sender.submit(line(record(1)));
    sender.submit(line(record(2)));
    ASSERT_TRUE(eventually([&] { return sender.status().problem.find("read-only") != std::string::npos; }))
        << sender.status().problem;
    ASSERT_EQ(0, server_->psql("postgres", "ALTER DATABASE " + database_ + " SET default_transaction_read_only = off").code);
    ASSERT_TRUE(eventually([&] { return sender.status().waiting == 0; })) << sender.status().problem;

    // The table locked by another transaction until the test lets it go.
    ASSERT_EQ(0, server_->psql(database_, "CREATE TABLE release_lock (n INTEGER)").code);
    const std::string hold = "BEGIN; LOCK TABLE kplx_loads IN ACCESS EXCLUSIVE MODE; DO $$ BEGIN WHILE NOT EXISTS "
                             "(SELECT 1 FROM release_lock) LOOP PERFORM pg_sleep(0.01); END LOOP; END $$; COMMIT;";
    std::thread holder([&] { server_->psql(database_, hold); });
    ASSERT_TRUE(eventually([&] {
        return server_->psql(database_, "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                        "WHERE c.relname = 'kplx_loads' AND l.mode = 'AccessExclusiveLock' AND l.granted")
                   .out == "1\n";
    }));
    sender.submit(line(record(3)));
    ASSERT_TRUE(eventually([&] { return sender.status().failedTries + (sender.status().problem.empty() ? 0 : 1) >= 1; }));
    EXPECT_EQ(1u, sender.status().waiting);
    ASSERT_EQ(0, server_->psql(database_, "INSERT INTO release_lock VALUES (1)").code);
    holder.join();
    ASSERT_TRUE(eventually([&] { return sender.status().waiting == 0; })) << sender.status().problem;
    const SenderStatus s = sender.finish(10000);
    EXPECT_EQ(0u, s.refused);
    EXPECT_EQ("4|4\n", server_->psql(database_, "SELECT count(*), count(DISTINCT id) FROM kplx_loads").out);

    SenderOptions stranger = o;
    stranger.connection = server_->connection(database_).replace(stranger.connection.find("Uid=kplx"), 8, "Uid=nobody");
    DbSender refused(stranger);
    refused.submit(line(record(4)));
    std::vector<SenderEvent> events;
    ASSERT_TRUE(eventually([&] {
        for (const SenderEvent &e : refused.takeEvents())
            events.push_back(e);
        return !events.empty();
    }));
    EXPECT_EQ(SenderEvent::Kind::setUp, events[0].kind) << events[0].text;
    EXPECT_TRUE(refused.status().setUpProblem);
    EXPECT_EQ(1u, refused.finish(1000).waiting);
}

}  // namespace
