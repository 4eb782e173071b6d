// The connection string as kplx shows it: no password, whatever form it is written in.
#include "kplx/record/connection_text.h"

#include <gtest/gtest.h>

using namespace kplx::record;

namespace {

struct Case {
    const char *given;
    const char *shown;
};

// Each row is a way a password could slip through.
const Case kCases[] = {
    {"Driver={PostgreSQL Unicode};Server=db;Uid=kplx;Pwd=hunter2;", "Driver={PostgreSQL Unicode};Server=db;Uid=kplx;Pwd=***;"},
    {"DSN=plant", "DSN=plant"},
    {"Server=db;PWD=hunter2", "Server=db;PWD=***"},                        // last, no ';'
    {"Server=db;Password=hunter2;Uid=u", "Server=db;Password=***;Uid=u"},  // the long key
    {"Server=db; pWd =hunter2;", "Server=db; pWd =***;"},                  // case, spaces round the key
    {"Pwd={hun;ter2};Server=db", "Pwd=***;Server=db"},                     // ';' inside braces
    {"Pwd={hun}}ter;2};Server=db", "Pwd=***;Server=db"},                   // "}}" is a brace inside
    {"Pwd={hunter2;Server=db", "Pwd=***"},                                 // a brace never closed
    {"Pwd=hun;ter2;Server=db", "Pwd=***;Server=db"},                       // ';' unbraced: the rest too
    {"Pwd= {hunter2} ;Server=db", "Pwd=***;Server=db"},                    // spaces round braces
    {"Pwd=;Server=db", "Pwd=***;Server=db"},                               // empty
    {"Pwd=a;Uid=u;PASSWORD=b", "Pwd=***;Uid=u;PASSWORD=***"},              // twice
    {"NoPwd=x;PwdHint=y;Server=db", "NoPwd=x;PwdHint=y;Server=db"},        // other keys
    {"Description={Pwd=x};Server=db", "Description={Pwd=x};Server=db"},    // a value, not a key
    {"postgresql://kplx:hunter2@db:5432/plant", "postgresql://kplx:***@db:5432/plant"},   // a URL by mistake
    {";;Pwd=hunter2;;", ";;Pwd=***;;"},
    {"", ""},
};

TEST(ShownConnection, NoPasswordInAnyForm)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(c.shown, shownConnection(c.given));
    }
}

TEST(ShownConnection, ADriversMessageLosesThePasswordInEitherForm)
{
    EXPECT_EQ("login as kplx with *** failed", withoutPasswords("login as kplx with hunter2 failed", "Uid=kplx;Pwd=hunter2"));
    // Braced, the driver sees "a}b;c" and the user typed "{a}}b;c}": neither is shown.
    const std::string braced = "Pwd={a}}b;c};Server=db";
    EXPECT_EQ("*** and ***", withoutPasswords("a}b;c and {a}}b;c}", braced));
    // An unbraced ';' leaves a piece that a driver may name as an unknown word.
    EXPECT_EQ("unknown keyword ***", withoutPasswords("unknown keyword ter2", "Pwd=hun;ter2;Server=db"));
    EXPECT_EQ("no such host db", withoutPasswords("no such host db", "DSN=plant"));
    // A short password is hidden where it stands alone, not inside every word that holds it.
    EXPECT_EQ("cannot use table kplx_loads: bad option Pwd=***;", withoutPasswords("cannot use table kplx_loads: bad option Pwd=x;", "Pwd=x"));
    EXPECT_EQ("*** of *** is x1", withoutPasswords("abc of abc is x1", "Pwd=abc"));
    EXPECT_EQ("a *** in ***words", withoutPasswords("a pass in passwords", "Pwd=pass"));   // four: everywhere
}

TEST(DatabaseKey, NamesTheDatabaseWithoutThePassword)
{
    EXPECT_EQ("Driver={PostgreSQL Unicode};Server=db;Uid=kplx;", databaseKey("Driver={PostgreSQL Unicode};Server=db;Uid=kplx;Pwd=a;"));
    // A new password is the same database; another server is not.
    EXPECT_EQ(databaseKey("Server=db;Pwd={x;y};Uid=u"), databaseKey("Server=db;Pwd=other;Uid=u"));
    EXPECT_NE(databaseKey("Server=db1;Pwd=a"), databaseKey("Server=db2;Pwd=a"));
    EXPECT_EQ(std::string::npos, databaseKey("Pwd=hun;ter2;Server=db").find("ter2"));
}

}  // namespace
