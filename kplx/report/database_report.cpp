// The report of the plant's database: report_sql's rows folded into a Report.
#include "kplx/report/database_report.h"

#include "kplx/record/connection_text.h"
#include "kplx/record/odbc.h"
#include "kplx/report/figures_sum.h"
#include "kplx/report/report_record.h"
#include "kplx/report/report_sql.h"
#include "kplx/report/seconds_histogram.h"
#include "kplx/report/utc_time.h"

#include <algorithm>
#include <optional>

namespace kplx::report {

namespace {

using odbc::Status;

constexpr unsigned kLoginTimeoutSeconds = 10;

// Runs `query` and hands each row to `row`, which reads its columns.
template <typename Row>
Status eachRow(odbc::Connection &connection, const Query &query, Row row)
{
    odbc::Statement statement(connection);
    Status s = statement.allocated();
    if (s.ok)
        s = statement.executeDirect(query.sql, query.params);
    while (s.ok) {
        bool more = false;
        s = statement.fetch(more);
        if (!s.ok || !more)
            break;
        s = row(statement);
    }
    return s;
}

// The columns of one row, read in order from the first (as every driver allows).
class Columns {
public:
    explicit Columns(odbc::Statement &statement) : statement_(statement) {}

    Status text(std::optional<std::string> &value) { return statement_.text(next_++, value); }
    Status count(uint64_t &value)
    {
        std::optional<long long> n;
        Status s = statement_.integer(next_++, n);
        value = n && *n > 0 ? static_cast<uint64_t>(*n) : 0;
        return s;
    }
    Status real(double &value)
    {
        std::optional<double> d;
        Status s = statement_.real(next_++, d);
        value = d.value_or(-1);
        return s;
    }

private:
    odbc::Statement &statement_;
    int next_ = 1;
};

// A time the SQL gave (with `parse`), failing on text that is not one.
Status timeOf(const std::optional<std::string> &text, int64_t &ms, bool (*parse)(std::string_view, int64_t &))
{
    if (!text || !parse(*text, ms))
        return Status::failure("the table holds a time, \"" + text.value_or("NULL") +
                               "\", that is not a UTC time such as 2026-12-13T12:34:56.789Z");
    return Status();
}

// An hour as the SQL gives it (2026-12-13T06).
bool parseHour(std::string_view text, int64_t &ms)
{
    std::string ignored;
    return parseUserTime(text, ms, ignored);
}

// One row of recordsQuery.
struct RecordsRow {
    uint64_t kind = 0, count = 0, retries = 0;
    std::optional<std::string> key, subKey, hour, result, first, last;

    Status read(odbc::Statement &statement, bool twoKeys)
    {
        Columns c(statement);
        Status s = c.count(kind);
        if (s.ok)
            s = c.text(key);
        if (s.ok && twoKeys)
            s = c.text(subKey);
        for (std::optional<std::string> *text : {&hour, &result})
            if (s.ok)
                s = c.text(*text);
        if (s.ok)
            s = c.count(count);
        if (s.ok)
            s = c.count(retries);
        if (s.ok)
            s = c.text(first);
        if (s.ok)
            s = c.text(last);
        return s;
    }
};

// The report's figures as the rows of each query come in.
class Reader {
public:
    Reader(odbc::Connection &connection, record::Dialect dialect, Report &report)
        : connection_(connection), dialect_(dialect), report_(report)
    {
    }

    Status read(bool countOutside)
    {
        Status s = records();
        if (s.ok && countOutside && (report_.window.hasSince || report_.window.hasUntil))
            s = outside();
        if (s.ok)
            s = meters();
        if (s.ok)
            s = seconds();
        for (auto &[key, g] : groups_) {
            readPercentiles(g);
            addFigures(report_.total, g);
            report_.groups.push_back(std::move(g));
        }
        readPercentiles(report_.total);
        sortGroups(report_.groups);
        setSeries(report_, hours_);
        return s;
    }

private:
    bool twoKeys() const { return hasSubKey(report_.by); }
    // Keyed as the accumulator keys them: "" for no key, "=" before a key.
    static std::string keyOf(const std::optional<std::string> &key) { return key ? "=" + *key : std::string(); }
    Figures &group(const std::optional<std::string> &key, const std::optional<std::string> &subKey)
    {
        auto [at, added] = groups_.try_emplace(keyOf(key) + (twoKeys() ? std::string(1, '\0') + keyOf(subKey) : ""));
        if (added) {
            at->second.key = key.value_or("");
            at->second.keyNull = !key;
            at->second.subKey = subKey.value_or("");
            at->second.subKeyNull = !subKey;
        }
        return at->second;
    }
    // A row's group, its first column or two.
    Status groupColumns(Columns &c, std::optional<std::string> &key, std::optional<std::string> &subKey)
    {
        Status s = c.text(key);
        return s.ok && twoKeys() ? c.text(subKey) : s;
    }

    Status records();
    Status count(Figures &f, const RecordsRow &row);
    Status outside();
    Status meters();
    Status seconds();

    odbc::Connection &connection_;
    record::Dialect dialect_;
    Report &report_;
    std::map<std::string, Figures> groups_;
    std::map<int64_t, SeriesPoint> hours_;
};

Status Reader::records()
{
    return eachRow(connection_, recordsQuery(report_.by, report_.window, dialect_), [&](odbc::Statement &st) {
        RecordsRow row;
        Status s = row.read(st, twoKeys());
        if (!s.ok)
            return s;
        report_.records += row.count;
        Skipped &k = report_.skipped;
        switch (static_cast<RowKind>(row.kind)) {
        case RowKind::dryRun: k.dryRun += row.count; return s;
        case RowKind::notMeter: k.notMeter += row.count; return s;
        case RowKind::ignored: k.ignored += row.count; return s;
        case RowKind::noSerial: k.noSerial += row.count; return s;
        case RowKind::counted: break;
        }
        return count(group(row.key, row.subKey), row);
    });
}

// A group's loads or refusals of one hour and result.
Status Reader::count(Figures &f, const RecordsRow &row)
{
    int64_t hour = 0, firstMs = 0, lastMs = 0;
    Status s = timeOf(row.hour, hour, parseHour);
    if (s.ok)
        s = timeOf(row.first, firstMs, parseRecordTime);
    if (s.ok)
        s = timeOf(row.last, lastMs, parseRecordTime);
    if (!s.ok)
        return s;
    widenTimes(f, firstMs, lastMs);
    const std::string result = row.result.value_or("");
    if (isRefusal(result)) {
        f.refusals[result] += row.count;
        return s;
    }
    f.loads += row.count;
    f.retries += row.retries;
    if (result == kResultOk)
        f.ok += row.count;
    else
        f.failures[result] += row.count;
    hours_[hour].loads += row.count;
    return s;
}

// The records outside the window: all of the table's but those in it.
Status Reader::outside()
{
    return eachRow(connection_, allRecordsQuery(), [&](odbc::Statement &st) {
        uint64_t all = 0;
        Status s = Columns(st).count(all);
        report_.skipped.outside = all > report_.records ? all - report_.records : 0;
        report_.records = std::max(all, report_.records);
        return s;
    });
}

Status Reader::meters()
{
    return eachRow(connection_, metersQuery(report_.by, report_.window, dialect_), [&](odbc::Statement &st) {
        Columns c(st);
        std::optional<std::string> key, subKey, hourText;
        int64_t hour = 0;
        uint64_t meters = 0, firstPass = 0, finalOk = 0;
        Status s = groupColumns(c, key, subKey);
        if (s.ok)
            s = c.text(hourText);
        if (s.ok)
            s = c.count(meters);
        if (s.ok)
            s = c.count(firstPass);
        if (s.ok)
            s = c.count(finalOk);
        if (s.ok)
            s = timeOf(hourText, hour, parseHour);
        if (!s.ok)
            return s;
        Figures &f = group(key, subKey);
        f.meters += meters;
        f.firstPass += firstPass;
        f.finalOk += finalOk;
        hours_[hour].meters += meters;
        hours_[hour].firstPass += firstPass;
        return s;
    });
}

// Each group's ok loads' seconds, counted per value, and their median and p95 (the total's are
// read from all of them, once the groups are added up).
Status Reader::seconds()
{
    return eachRow(connection_, secondsQuery(report_.by, report_.window, dialect_), [&](odbc::Statement &st) {
        Columns c(st);
        std::optional<std::string> key, subKey;
        double value = -1;
        uint64_t n = 0;
        Status read = groupColumns(c, key, subKey);
        if (read.ok)
            read = c.real(value);
        if (read.ok)
            read = c.count(n);
        if (!read.ok)
            return read;
        Figures &f = group(key, subKey);
        f.seconds.add(value, static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)));
        return read;
    });
}

}  // namespace

void readConsistently(odbc::Connection &connection, const std::string &dbms)
{
    // The queries run in one transaction, so that they count the same rows while stations
    // insert more: SQLite's read lock keeps the file as it was until the end, and PostgreSQL's
    // repeatable read is a snapshot. SQL Server reads what is committed statement by statement
    // (its repeatable read would hold locks that stop the stations' inserts). A driver that
    // refuses either setting gives each query its own view; nothing else changes.
    if (dbms == "PostgreSQL")
        connection.setRepeatableRead();
    connection.setAutocommit(false);
}

odbc::Status readReport(odbc::Connection &connection, record::Dialect dialect, bool countOutside, Report &report)
{
    const GroupBy by = report.by;
    const Window window = report.window;
    report = Report();
    report.by = by;
    report.window = window;
    return Reader(connection, dialect, report).read(countOutside);
}

DatabaseReport reportFromDatabase(const std::string &connection, GroupBy by, const Window &window, Report &report)
{
    DatabaseReport out;
    report = Report();
    report.by = by;
    report.window = window;
    odbc::Connection c;
    Status s = c.open(connection, kLoginTimeoutSeconds);
    if (!s.ok) {
        out.problem = record::withoutPasswords(s.text(), connection);
        return out;
    }
    out.connected = true;
    out.dbms = c.dbmsName();
    readConsistently(c, out.dbms);
    s = readReport(c, record::dialectOf(out.dbms), true, report);
    c.endTransaction(false);   // nothing was written; its failure changes nothing read
    if (!s.ok) {
        out.problem = record::withoutPasswords(s.text(), connection);
        return out;
    }
    out.ok = true;
    return out;
}

}  // namespace kplx::report
