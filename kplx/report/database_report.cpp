// The report of the plant's database: report_sql's rows folded into a Report.
#include "kplx/report/database_report.h"

#include "kplx/record/connection_text.h"
#include "kplx/record/odbc.h"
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

// The columns of one row, read in order from the first.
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
    // A record's time (parsed with `parse`), failing on text that is not one.
    Status time(int64_t &ms, bool (*parse)(std::string_view, int64_t &))
    {
        std::optional<std::string> text;
        Status s = statement_.text(next_++, text);
        if (s.ok && (!text || !parse(*text, ms)))
            return Status::failure("the table holds a time, \"" + text.value_or("NULL") +
                                   "\", that is not a UTC time such as 2026-12-13T12:34:56.789Z");
        return s;
    }

private:
    odbc::Statement &statement_;
    int next_ = 1;
};

// An hour as the SQL gives it (2026-12-13T06).
bool parseHour(std::string_view text, int64_t &ms)
{
    std::string ignored;
    return parseUserTime(text, ms, ignored);
}

bool seen(const Figures &f) { return f.loads > 0 || !f.refusals.empty(); }

void widenTimes(Figures &f, bool wasSeen, int64_t firstMs, int64_t lastMs)
{
    f.firstMs = wasSeen ? std::min(f.firstMs, firstMs) : firstMs;
    f.lastMs = wasSeen ? std::max(f.lastMs, lastMs) : lastMs;
}

void addInto(Figures &total, const Figures &g)
{
    widenTimes(total, seen(total), g.firstMs, g.lastMs);
    total.meters += g.meters;
    total.loads += g.loads;
    total.ok += g.ok;
    total.firstPass += g.firstPass;
    total.finalOk += g.finalOk;
    total.retries += g.retries;
    for (const auto &[result, n] : g.failures)
        total.failures[result] += n;
    for (const auto &[result, n] : g.refusals)
        total.refusals[result] += n;
}

// The report's figures as the rows of each query come in.
class Reader {
public:
    Reader(odbc::Connection &connection, record::Dialect dialect, Report &report)
        : connection_(connection), dialect_(dialect), report_(report)
    {
    }

    Status read()
    {
        Status s = skipped();
        if (s.ok)
            s = loads();
        if (s.ok)
            s = meters();
        if (s.ok)
            s = seconds(true);
        for (auto &[key, g] : groups_) {
            addInto(report_.total, g);
            report_.groups.push_back(std::move(g));
        }
        if (s.ok)
            s = seconds(false);
        sortGroups(report_.groups);
        setSeries(report_, hours_);
        return s;
    }

private:
    // Keyed as the accumulator keys them: "" for no key, "=" before a key.
    Figures &group(const std::optional<std::string> &key)
    {
        auto [at, added] = groups_.try_emplace(key ? "=" + *key : std::string());
        if (added) {
            at->second.key = key.value_or("");
            at->second.keyNull = !key;
        }
        return at->second;
    }

    Status skipped();
    Status loads();
    Status meters();
    Status seconds(bool perGroup);

    odbc::Connection &connection_;
    record::Dialect dialect_;
    Report &report_;
    std::map<std::string, Figures> groups_;
    std::map<int64_t, SeriesPoint> hours_;
};

Status Reader::skipped()
{
    return eachRow(connection_, skippedQuery(report_.window, dialect_), [&](odbc::Statement &st) {
        Columns c(st);
        uint64_t kind = 0, n = 0;
        Status s = c.count(kind);
        if (s.ok)
            s = c.count(n);
        report_.records += n;
        Skipped &k = report_.skipped;
        switch (static_cast<RowKind>(kind)) {
        case RowKind::outside: k.outside += n; break;
        case RowKind::dryRun: k.dryRun += n; break;
        case RowKind::notMeter: k.notMeter += n; break;
        case RowKind::ignored: k.ignored += n; break;
        case RowKind::noSerial: k.noSerial += n; break;
        case RowKind::counted: break;
        }
        return s;
    });
}

Status Reader::loads()
{
    return eachRow(connection_, loadsQuery(report_.by, report_.window, dialect_), [&](odbc::Statement &st) {
        Columns c(st);
        std::optional<std::string> key, result;
        int64_t hour = 0, firstMs = 0, lastMs = 0;
        uint64_t n = 0, retries = 0;
        Status s = c.text(key);
        if (s.ok)
            s = c.time(hour, parseHour);
        if (s.ok)
            s = c.text(result);
        if (s.ok)
            s = c.count(n);
        if (s.ok)
            s = c.count(retries);
        if (s.ok)
            s = c.time(firstMs, parseRecordTime);
        if (s.ok)
            s = c.time(lastMs, parseRecordTime);
        if (!s.ok)
            return s;
        Figures &f = group(key);
        widenTimes(f, seen(f), firstMs, lastMs);
        const std::string name = result.value_or("");
        if (isRefusal(name)) {
            f.refusals[name] += n;
            return s;
        }
        f.loads += n;
        f.retries += retries;
        if (name == kResultOk)
            f.ok += n;
        else
            f.failures[name] += n;
        hours_[hour].loads += n;
        return s;
    });
}

Status Reader::meters()
{
    return eachRow(connection_, metersQuery(report_.by, report_.window, dialect_), [&](odbc::Statement &st) {
        Columns c(st);
        std::optional<std::string> key;
        int64_t hour = 0;
        uint64_t meters = 0, firstPass = 0, finalOk = 0;
        Status s = c.text(key);
        if (s.ok)
            s = c.time(hour, parseHour);
        if (s.ok)
            s = c.count(meters);
        if (s.ok)
            s = c.count(firstPass);
        if (s.ok)
            s = c.count(finalOk);
        if (!s.ok)
            return s;
        Figures &f = group(key);
        f.meters += meters;
        f.firstPass += firstPass;
        f.finalOk += finalOk;
        hours_[hour].meters += meters;
        hours_[hour].firstPass += firstPass;
        return s;
    });
}

// The median and p95 of each group's ok loads, or of all of them: the rows at their ranks.
Status Reader::seconds(bool perGroup)
{
    const Query q = secondsQuery(report_.by, perGroup, report_.window, dialect_);
    return eachRow(connection_, q, [&](odbc::Statement &st) {
        Columns c(st);
        std::optional<std::string> key;
        double value = -1;
        uint64_t rank = 0, n = 0;
        Status s = perGroup ? c.text(key) : Status();
        if (s.ok)
            s = c.real(value);
        if (s.ok)
            s = c.count(rank);
        if (s.ok)
            s = c.count(n);
        if (!s.ok)
            return s;
        Figures &f = perGroup ? group(key) : report_.total;
        if (rank == SecondsHistogram::nearestRank(n, 50))
            f.medianSeconds = SecondsHistogram::atResolution(value);
        if (rank == SecondsHistogram::nearestRank(n, 95))
            f.p95Seconds = SecondsHistogram::atResolution(value);
        return s;
    });
}

}  // namespace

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
    // The queries run in one transaction, so that they count the same rows while stations
    // insert more: SQLite's read lock keeps the file as it was until the end, and PostgreSQL's
    // repeatable read is a snapshot. SQL Server reads what is committed statement by statement
    // (its repeatable read would hold locks that stop the stations' inserts). A driver that
    // refuses either setting gives each query its own view; nothing else changes.
    if (out.dbms == "PostgreSQL")
        c.setRepeatableRead();
    c.setAutocommit(false);
    Reader reader(c, record::dialectOf(out.dbms), report);
    s = reader.read();
    c.endTransaction(false);   // nothing was written; its failure changes nothing read
    if (!s.ok) {
        out.problem = record::withoutPasswords(s.text(), connection);
        return out;
    }
    out.ok = true;
    return out;
}

}  // namespace kplx::report
