// The table through a real driver (SQLite's, libsqliteodbc): made when absent, each record
// once, and a record the database will not take told apart from a lost connection.
#include "kplx/record/plant_db.h"

#include "record_support.h"

using namespace kplx::record;
using namespace recordtest;

namespace {

// Turns a test record into a RecordRow by passing its JSON text through rowFromRecord; a rejected
// record is a non-fatal test failure showing the reason, and the row is returned as rowFromRecord
// left it.
RecordRow rowOf(const json &r)
{
    RecordRow row;
    std::string why;
    EXPECT_TRUE(rowFromRecord(r.dump(), row, why)) << why;
    return row;
}

class SqliteTable : public TempDir {};

TEST_F(SqliteTable, MadeWithItsIndexesWhenAbsentAndKeptWhenThere)
{
    {
        // The first PlantDb lives only in this block, so it is destroyed before the second one
        // opens the same file and finds the table already there.
        PlantDb db;
        kplx::odbc::Status s = db.open(sqlite());
        ASSERT_TRUE(s.ok) << s.text();
        EXPECT_EQ(Stored::inserted, db.store(rowOf(record(1))).how);
    }
    PlantDb again;
    kplx::odbc::Status s = again.open(sqlite());
    ASSERT_TRUE(s.ok) << s.text();
    // One row means the second open kept the existing table and its record instead of making it
    // again.
    EXPECT_EQ(1u, sqliteRows(dir / "plant.db").size());
    // `sql IS NOT NULL` leaves out the indexes SQLite makes by itself for keys, so only the four
    // named indexes are listed.
    Ran indexes = shell("python3 -c \"import sqlite3,sys; print(sorted(r[0] for r in sqlite3.connect(sys.argv[1]).execute("
                        "\\\"SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL\\\")))\" " +
                        quoted((dir / "plant.db").string()));
    EXPECT_EQ("['kplx_loads_job', 'kplx_loads_serial', 'kplx_loads_station_slot_time', 'kplx_loads_time']\n", indexes.out);
}

TEST_F(SqliteTable, RowsMatchTheLogFieldForField)
{
    PlantDb db;
    ASSERT_TRUE(db.open(sqlite()).ok);
    for (unsigned n = 0; n < 8; ++n)   // nulls, failures, two attempts, non-ASCII text among them
        ASSERT_EQ(Stored::inserted, db.store(rowOf(record(n))).how);
    std::vector<json> rows = sqliteRows(dir / "plant.db");
    ASSERT_EQ(8u, rows.size());
    // This relies on sqliteRows returning rows in the order they were stored.
    for (unsigned n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        expectRowMatches(record(n), rows[n]);
    }
}

TEST_F(SqliteTable, ARecordSentAgainIsStoredOnce)
{
    PlantDb db;
    ASSERT_TRUE(db.open(sqlite()).ok);
    EXPECT_EQ(Stored::inserted, db.store(rowOf(record(1))).how);
    // Its reply lost, the sender sends it again, even with other fields (a changed log line).
    json changed = record(1);
    changed["message"] = "sent again";
    // The id alone decides this: the changed message does not make it a new record.
    EXPECT_EQ(Stored::alreadyThere, db.store(rowOf(changed)).how);
    std::vector<json> rows = sqliteRows(dir / "plant.db");
    ASSERT_EQ(1u, rows.size());
    // The stored row still holds the first message, so the second store changed nothing.
    EXPECT_EQ(record(1)["message"], rows[0]["message"]);
    std::set<std::string> found;
    // Only idOf(1) was stored, so present puts only that id of the two it was asked about into
    // found.
    ASSERT_TRUE(db.present({idOf(1), idOf(2)}, found).ok);
    EXPECT_EQ(std::set<std::string>{idOf(1)}, found);
}

TEST_F(SqliteTable, ARecordTheDatabaseRefusesIsNotALostConnection)
{
    // A table the plant made itself, with a rule of its own.
    ASSERT_EQ(0, shell("python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute(sys.argv[2]); c.commit()\" " +
                       quoted((dir / "plant.db").string()) + " " +
                       quoted(schemaStatements(Dialect::standard)[0].substr(0, schemaStatements(Dialect::standard)[0].size() - 1) +
                              ", CHECK (result <> 'nak'))"))
                     .code);
    PlantDb db;
    ASSERT_TRUE(db.open(sqlite()).ok);
    StoreOutcome refused = db.store(rowOf(record(4)));   // a nak
    EXPECT_EQ(Stored::refused, refused.how);
    // The problem text carries the database's own reason, which names the CHECK.
    EXPECT_NE(std::string::npos, refused.problem.find("CHECK")) << refused.problem;
    EXPECT_EQ(Stored::inserted, db.store(rowOf(record(5))).how);   // the connection is fine
}

TEST_F(SqliteTable, ATableOfAnotherShapeIsNamed)
{
    // A kplx_loads with one column n, so the table exists but cannot hold records.
    ASSERT_EQ(0, shell("python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('CREATE TABLE kplx_loads (n INTEGER)'); "
                       "c.commit()\" " + quoted((dir / "plant.db").string()))
                     .code);
    PlantDb db;
    kplx::odbc::Status s = db.open(sqlite() + "Pwd=hunter2;");
    EXPECT_FALSE(s.ok);
    // A failed open leaves the PlantDb closed.
    EXPECT_FALSE(db.isOpen());
    EXPECT_NE(std::string::npos, s.text().find("cannot use table kplx_loads")) << s.text();
    EXPECT_NE(std::string::npos, s.text().find("creating it failed")) << s.text();
}

}  // namespace
