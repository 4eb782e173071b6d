// What each failure the documentation lists means for a record: the drivers' SQLSTATEs and
// SQLite's native codes behind HY000, as PostgreSQL's, SQL Server's and SQLite's drivers give
// them; only a value the table can never hold is final.
#include "kplx/record/sql_failure.h"

#include <gtest/gtest.h>

using namespace kplx;
using record::SqlFailure;

namespace {

SqlFailure of(const std::string &state, int native = 0, const std::string &message = "")
{
    odbc::Status s = odbc::Status::failure("");
    s.diagnostics = {odbc::Diagnostic{state, native, message}};
    return record::classify(s);
}

TEST(SqlFailure, OnlyWhatTheTableCanNeverHoldIsFinal)
{
    EXPECT_EQ(SqlFailure::unstorable, of("22001"));                                  // string data right truncation
    EXPECT_EQ(SqlFailure::integrity, of("23505"));                                   // unique violation
    EXPECT_EQ(SqlFailure::integrity, of("HY000", 19, "CHECK constraint failed"));    // SQLITE_CONSTRAINT
    EXPECT_EQ(SqlFailure::integrity, of("HY000", 2067));                             // SQLITE_CONSTRAINT_UNIQUE
    EXPECT_EQ(SqlFailure::unstorable, of("HY000", 18));                              // SQLITE_TOOBIG
}

TEST(SqlFailure, WhatMayPassWaitsAndASetUpFaultIsSaidSo)
{
    for (const char *state : {"25006", "40001", "40P01", "55P03", "57014", "53100", "08006", "57P01", "HYT00"})
        EXPECT_EQ(SqlFailure::transient, of(state)) << state;
    for (int native : {5, 6, 13, 10, 8})   // SQLite: busy, locked, full, I/O error, read-only
        EXPECT_EQ(SqlFailure::transient, of("HY000", native)) << native;
    EXPECT_EQ(SqlFailure::setUp, of("28P01"));
    EXPECT_EQ(SqlFailure::setUp, of("IM002"));
    EXPECT_EQ(SqlFailure::setUp, of("08001", 101, "FATAL:  password authentication failed for user \"kplx\""));
    EXPECT_EQ(SqlFailure::transient, of("08001", 101, "could not connect to server: Connection refused"));
}

}  // namespace
