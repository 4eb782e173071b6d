// kplx report's SQL over kplx_loads, the same for PostgreSQL, SQL Server and SQLite but for a
// few spellings.
#include "kplx/report/report_sql.h"

#include "kplx/common/record_fields.h"
#include "kplx/report/report_record.h"
#include "kplx/report/utc_time.h"

namespace kplx::report {

namespace {

using record::Dialect;

// A field's column, as the record's table names it.
std::string columnOf(RecordField f) { return fieldInfo(f).column; }

std::string literal(const char *text)
{
    std::string out = "'";
    for (const char *c = text; *c != '\0'; ++c)
        out += *c == '\'' ? std::string("''") : std::string(1, *c);
    return out + "'";
}

std::string number(RowKind kind) { return std::to_string(static_cast<int>(kind)); }

// The first `length` characters of `time`: its day (10) or hour (13), as dayText and hourText
// write them. SQL Server has SUBSTRING only, SQLite (before 3.34) SUBSTR only.
std::string timePrefix(Dialect d, int length)
{
    return std::string(d == Dialect::sqlServer ? "SUBSTRING" : "SUBSTR") + "(" + columnOf(RecordField::time) + ", 1, " +
           std::to_string(length) + ")";
}

std::string keyColumn(Dialect d, RecordField f) { return record::exactColumn(d, fieldInfo(f).column); }

std::string groupExpression(GroupBy by, Dialect d)
{
    switch (by) {
    case GroupBy::job: return keyColumn(d, RecordField::job);
    case GroupBy::station:
    case GroupBy::stationJob: return keyColumn(d, RecordField::station);
    case GroupBy::slot: return keyColumn(d, RecordField::slot);
    case GroupBy::day: return timePrefix(d, 10);
    case GroupBy::hour: return timePrefix(d, 13);
    }
    return keyColumn(d, RecordField::job);
}

// The group's columns as the inner queries select them (g, and g2 for a grouping in two parts),
// and their names for the outer ones.
std::string groupColumns(GroupBy by, Dialect d)
{
    return groupExpression(by, d) + " AS g" + (hasSubKey(by) ? ", " + keyColumn(d, RecordField::job) + " AS g2" : "");
}

std::string groupNames(GroupBy by) { return hasSubKey(by) ? "g, g2" : "g"; }

// Nine times the record's transfer attempts. The three share no JSON function
// (json_array_length in PostgreSQL and SQLite, OPENJSON in SQL Server), so the attempts are
// counted in the text: each is an object with a "result" key, and kplx stores the array as
// compact JSON, where `"result":` can only be that key (a quote inside a string is always
// escaped), nine characters each. SQL Server's LENGTH is LEN, which drops trailing spaces: the
// array ends in "]".
constexpr int kCharsPerAttempt = 9;

std::string attemptChars(Dialect d)
{
    const std::string length = d == Dialect::sqlServer ? "LEN" : "LENGTH";
    const std::string attempts = columnOf(RecordField::attempts);
    return "(" + length + "(" + attempts + ") - " + length + "(REPLACE(" + attempts + ", '\"result\":', '')))";
}

// `time` is the record's own UTC text (2026-12-13T12:34:56.789Z), which sorts as time does; the
// window's ends are given in the same form, so the text compares as the times do, whatever
// the collation. Empty without --since and --until.
std::string windowCondition(const Window &w, std::vector<odbc::Param> &params)
{
    std::string sql;
    if (w.hasSince) {
        sql = columnOf(RecordField::time) + " >= ?";
        params.push_back(odbc::Param::ofText(isoTime(w.sinceMs)));
    }
    if (w.hasUntil) {
        sql += std::string(sql.empty() ? "" : " AND ") + columnOf(RecordField::time) + " < ?";
        params.push_back(odbc::Param::ofText(isoTime(w.untilMs)));
    }
    return sql;
}

// The loads (kindOf's Kind::load) in the window.
std::string loadRows(const Window &w, std::vector<odbc::Param> &params)
{
    std::string sql = std::string("FROM ") + record::kLoadsTable + " WHERE " + columnOf(RecordField::dryRun) + " = 0 AND " +
                      columnOf(RecordField::result) + " NOT IN (" + literal(kResultWouldLoad) + ", " +
                      literal(kResultNotAMeter) + ", " + literal(kResultIgnored) + ", " + literal(kResultAlreadyLoaded) +
                      ", " + literal(kResultQuotaReached) + ") AND " + columnOf(RecordField::serial) + " IS NOT NULL";
    const std::string window = windowCondition(w, params);
    return window.empty() ? sql : sql + " AND " + window;
}

// kindOf in SQL, case by case in its order.
std::string kindExpression()
{
    const std::string result = columnOf(RecordField::result);
    return "CASE WHEN " + columnOf(RecordField::dryRun) + " <> 0 OR " + result + " = " + literal(kResultWouldLoad) +
           " THEN " + number(RowKind::dryRun) + " WHEN " + result + " = " + literal(kResultNotAMeter) + " THEN " +
           number(RowKind::notMeter) + " WHEN " + result + " = " + literal(kResultIgnored) + " THEN " +
           number(RowKind::ignored) + " WHEN " + columnOf(RecordField::serial) + " IS NULL THEN " +
           number(RowKind::noSerial) + " ELSE " + number(RowKind::counted) + " END";
}

}  // namespace

// One pass over the window gives what was not counted (by kind), the loads and the refusals:
// the rows of the kinds not counted are only added up.
Query recordsQuery(GroupBy by, const Window &window, Dialect d)
{
    Query q;
    const std::string inWindow = windowCondition(window, q.params);
    const std::string time = columnOf(RecordField::time);
    const std::string result = columnOf(RecordField::result);
    const std::string g = groupNames(by);
    q.sql = "SELECT kind, " + g + ", h, " + result + ", COUNT(*), SUM(CASE WHEN a > 1 THEN a - 1 ELSE 0 END), MIN(" +
            time + "), MAX(" + time + ") FROM (SELECT " + kindExpression() + " AS kind, " + groupColumns(by, d) + ", " +
            timePrefix(d, 13) + " AS h, " + keyColumn(d, RecordField::result) + " AS " + result + ", " + time + ", " +
            attemptChars(d) + " / " + std::to_string(kCharsPerAttempt) + " AS a FROM " + record::kLoadsTable +
            (inWindow.empty() ? "" : " WHERE " + inWindow) + ") t GROUP BY kind, " + g + ", h, " + result;
    return q;
}

Query allRecordsQuery() { return Query{std::string("SELECT COUNT(*) FROM ") + record::kLoadsTable, {}}; }

// A meter is a job's serial number; its loads in the order of time (then id, so that two at
// the same millisecond come in one order every time) give its first load, whose row is kept
// (ROW_NUMBER 1) with its group, hour and first pass, and its last load's result (LAST_VALUE
// over the whole partition: one sort serves both).
Query metersQuery(GroupBy by, const Window &window, Dialect d)
{
    Query q;
    const std::string meter = "PARTITION BY " + keyColumn(d, RecordField::job) + ", " + keyColumn(d, RecordField::serial) +
                              " ORDER BY " + columnOf(RecordField::time) + ", " + columnOf(RecordField::id);
    const std::string ok = columnOf(RecordField::result) + " = " + literal(kResultOk);
    q.sql = "SELECT " + groupNames(by) + ", h, COUNT(*), SUM(first_pass), SUM(last_ok) FROM "
            "(SELECT " + groupColumns(by, d) + ", " + timePrefix(d, 13) + " AS h, CASE WHEN " + ok + " AND " +
            attemptChars(d) + " <= " + std::to_string(kCharsPerAttempt) + " THEN 1 ELSE 0 END AS first_pass, " +
            "ROW_NUMBER() OVER (" + meter + ") AS n, LAST_VALUE(CASE WHEN " + ok + " THEN 1 ELSE 0 END) OVER (" + meter +
            " ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS last_ok " + loadRows(window, q.params) +
            ") t WHERE n = 1 GROUP BY " + groupNames(by) + ", h";
    return q;
}

// percentile_cont is not in SQLite (and interpolates). A nearest rank needs each value's
// count, which a GROUP BY gives cheaply: one row per group and distinct value, a few hundred
// a group, as kplx writes seconds to the millisecond and a station's loads take much the same
// time. kplx reads the median and p95 from them with the log report's own histogram, so they
// are the same by construction. (Ranking every row with ROW_NUMBER instead sorted the loads
// twice more and took three times as long in SQLite.)
Query secondsQuery(GroupBy by, const Window &window, Dialect d)
{
    Query q;
    const std::string seconds = columnOf(RecordField::seconds);
    q.sql = "SELECT " + groupNames(by) + ", " + seconds + ", COUNT(*) FROM (SELECT " + groupColumns(by, d) + ", " +
            seconds + " " + loadRows(window, q.params) + " AND " + columnOf(RecordField::result) + " = " +
            literal(kResultOk) + " AND " + seconds + " >= 0) t GROUP BY " + groupNames(by) + ", " + seconds;
    return q;
}

}  // namespace kplx::report
