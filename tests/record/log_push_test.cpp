// kplx log push as a user runs it: what it sends, what it says, and its exit code.
#include "record_support.h"

using namespace recordtest;

namespace {

// Each test writes plant.log under dir and runs the program at KPLX_PATH through the shell, so the
// checks see the same stdout text, stderr and exit code a user would.
class LogPush : public TempDir {
protected:
    fs::path log() const { return dir / "plant.log"; }

    // env goes in front of the program on the command line, so a caller can pass "VAR=value" or a
    // wrapper such as "env -u KPLX_DB". An empty connection leaves --db off entirely. Stderr goes
    // to a file and is kept in err.
    Ran push(const std::string &connection, const std::string &env = "")
    {
        Ran r = shell(env + " " + quoted(KPLX_PATH) + " log push " + quoted(log().string()) +
                      (connection.empty() ? "" : " --db " + quoted(connection)) + " 2>" + quoted((dir / "err").string()));
        err = readText(dir / "err");
        return r;
    }

    // Stderr of the latest push(); each call overwrites it.
    std::string err;
};

TEST_F(LogPush, SendsOnlyWhatIsMissing)
{
    for (unsigned n = 0; n < 6; ++n)
        append(log(), line(record(n)));
    Ran first = push(sqlite());
    EXPECT_EQ(0, first.code) << err;
    EXPECT_EQ(log().string() + ": 6 records: 6 sent, 0 already there, 0 failed\n", first.out);

    for (unsigned n = 6; n < 9; ++n)
        append(log(), line(record(n)));
    append(log(), "{\"schema\":1,\"id\":\"");   // a last line cut short
    Ran second = push(sqlite());
    EXPECT_EQ(0, second.code) << err;
    // Records 0 to 5 are already stored from the first push, so only records 6, 7 and 8 are sent.
    EXPECT_EQ(log().string() + ": 9 records: 3 sent, 6 already there, 0 failed\n", second.out);
    EXPECT_NE(std::string::npos, err.find("line 10: skipped, torn")) << err;
    std::vector<std::string> want;
    for (unsigned n = 0; n < 9; ++n)
        want.push_back(idOf(n));
    EXPECT_EQ(want, idsOf(sqliteRows(dir / "plant.db")));
}

TEST_F(LogPush, ARecordNotStoredIsNamedAndFails)
{
    json tooLong = record(1);
    // A 300-character job is still valid JSON but too long for the table, so the push names it by
    // line and id and exits with 10.
    tooLong["job"] = std::string(300, 'j');
    append(log(), line(record(0)) + line(tooLong) + line(record(2)));
    Ran r = push(sqlite());
    EXPECT_EQ(10, r.code);
    EXPECT_EQ(log().string() + ": 3 records: 2 sent, 0 already there, 1 failed\n", r.out);
    EXPECT_NE(std::string::npos, err.find("line 2 (" + idOf(1) + "): not stored: the table cannot hold it: \"job\" is longer"))
        << err;
}

TEST_F(LogPush, NeverShowsThePassword)
{
    append(log(), line(record(0)));
    // The password holds ';' and '}}' inside its braces. The checks confirm that no piece of it
    // reaches the message, while the part after it is still shown.
    Ran r = push("Driver={SQLite3};Database=" + (dir / "no" / "such" / "folder.db").string() + ";PWD={se;cr}}et};Uid=kplx");
    EXPECT_EQ(10, r.code);
    EXPECT_NE(std::string::npos, err.find("cannot use the database \"Driver={SQLite3};Database=")) << err;
    EXPECT_NE(std::string::npos, err.find("PWD=***;Uid=kplx\"")) << err;
    EXPECT_EQ(std::string::npos, err.find("se;cr")) << err;
    EXPECT_EQ(std::string::npos, err.find("cr}")) << err;

    // A driver that cannot be loaded must not print the password either.
    Ran noDriver = push("Driver={No Such Driver};Pwd=hunter2");
    EXPECT_EQ(10, noDriver.code);
    EXPECT_EQ(std::string::npos, err.find("hunter2")) << err;
}

TEST_F(LogPush, TheDatabaseFromTheEnvironment)
{
    append(log(), line(record(0)));
    Ran r = push("", "KPLX_DB=" + quoted(sqlite()));
    EXPECT_EQ(0, r.code) << err;
    EXPECT_EQ(1u, sqliteRows(dir / "plant.db").size());
    // With KPLX_DB removed and no --db given, the push is a usage error with exit code 1.
    Ran none = push("", "env -u KPLX_DB");
    EXPECT_EQ(1, none.code);
    EXPECT_NE(std::string::npos, err.find("--db is required")) << err;
}

TEST_F(LogPush, ALogThatCannotBeReadIsAFileProblem)
{
    // A folder at the log's path cannot be read as a regular file, which gives exit code 2.
    fs::create_directory(log());
    EXPECT_EQ(2, push(sqlite()).code);
    EXPECT_NE(std::string::npos, err.find("is not a regular file")) << err;
}

}  // namespace
