// Claims in the plant's database: kplx_claims and kplx_quotas, one short transaction each.
#include "kplx/record/plant_claims.h"

#include "kplx/common/record_fields.h"
#include "kplx/platform/host_clock.h"
#include "kplx/record/connection_text.h"
#include "kplx/record/sql_failure.h"

namespace kplx::record {

namespace {

using odbc::Param;
using odbc::Status;

constexpr int kTries = 3;   // a claim that meets a lock or a serialization failure tries again
// The wait before each try after the first: three tries spend at most two such waits, about 400
// ms, besides the calls themselves.
constexpr unsigned kTryAgainMs = 200;

// kplx_loads' columns, as the record's table names them.
const char *loadsColumn(RecordField f) { return fieldInfo(f).column; }
// A condition on kplx_loads' result column, spliced into the SQL text as it stands; the literal
// 'ok' is part of the statement, not a parameter.
std::string okLoad() { return std::string(loadsColumn(RecordField::result)) + " = 'ok'"; }

// For example, textType(Dialect::sqlServer, 32) gives "NVARCHAR(32) COLLATE
// Latin1_General_100_BIN2", and any other dialect gives "VARCHAR(32)".
std::string textType(Dialect d, unsigned chars)
{
    // SQL Server: national text, compared by its characters as the others compare it.
    return d == Dialect::sqlServer ? "NVARCHAR(" + std::to_string(chars) + ") COLLATE Latin1_General_100_BIN2"
                                   : "VARCHAR(" + std::to_string(chars) + ")";
}

ClaimAnswer unreachable(const std::string &problem)
{
    ClaimAnswer a;
    a.kind = ClaimAnswer::Kind::unreachable;
    a.problem = problem;
    return a;
}

// The value that the UNIQUE (job, database_sha256, once_key) key compares. With `once` set and
// serial "A1", it is "A1", so a second claim of that meter collides. Otherwise it is the claim's
// own id, so claims with different ids never collide.
std::string onceKey(const ClaimRequest &r) { return r.once && !r.serial.empty() ? r.serial : r.claimId; }

}  // namespace

std::vector<std::string> claimSchemaStatements(Dialect d)
{
    // The unique key is what refuses a duplicate claim in take(). kplx_quotas is keyed by job, so
    // when two stations make the same job's row, ensureQuotaRow() sees the loser fail on that key.
    return {"CREATE TABLE kplx_claims (\n"
            "  claim_id " + textType(d, 32) + " NOT NULL PRIMARY KEY,\n"
            "  job " + textType(d, 255) + " NOT NULL,\n"
            "  database_sha256 " + textType(d, 64) + " NOT NULL,\n"
            "  once_key " + textType(d, 255) + " NOT NULL,\n"
            "  serial " + textType(d, 255) + ",\n"
            "  station " + textType(d, 255) + " NOT NULL,\n"
            "  owner " + textType(d, 255) + " NOT NULL,\n"
            "  state " + textType(d, 16) + " NOT NULL,\n"
            "  counted INTEGER NOT NULL,\n"
            "  time " + textType(d, 32) + " NOT NULL,\n"
            "  UNIQUE (job, database_sha256, once_key)\n"
            ")",
            "CREATE INDEX kplx_claims_station ON kplx_claims (station, state)",
            "CREATE TABLE kplx_quotas (\n"
            "  job " + textType(d, 255) + " NOT NULL PRIMARY KEY,\n"
            "  used INTEGER NOT NULL\n"
            ")"};
}

PlantClaims::PlantClaims(std::string connection, PlantDbOptions options, std::string owner)
    : connectionString_(std::move(connection)), options_(options), owner_(std::move(owner))
{
}

Status PlantClaims::hidden(Status s) const
{
    // Works on the copy taken by value: each diagnostic's message is passed through
    // withoutPasswords against this connection's string, and the changed copy is returned.
    for (odbc::Diagnostic &d : s.diagnostics)
        d.message = withoutPasswords(d.message, connectionString_);
    return s;
}

Status PlantClaims::open()
{
    // connected() uses connection_ and dialect_, which the meters' threads share, so the lock is
    // taken here as in every public call.
    platform::Locked held(mutex_);
    return connected();
}

// The connection, opened (and the tables made) when it is not.
Status PlantClaims::connected()
{
    // An open connection is trusted without a query. A dropped one shows up only when a later
    // statement fails and the caller closes it.
    if (connection_.isOpen())
        return Status();
    Status s = connection_.open(connectionString_, options_.loginTimeoutSeconds);
    if (!s.ok)
        return hidden(s);
    // Read again at each connection; it chooses the column types in the schema and the form that
    // exactColumn() gives.
    dialect_ = dialectOf(connection_.dbmsName());
    odbc::Statement probe(connection_);
    probe.setTimeout(options_.queryTimeoutSeconds);
    // '-' is no claim id and no job; both counts succeeding proves both tables exist and answer,
    // so nothing is created.
    if (probe.executeDirect("SELECT COUNT(*) FROM kplx_claims WHERE claim_id = '-'").ok &&
        probe.executeDirect("SELECT COUNT(*) FROM kplx_quotas WHERE job = '-'").ok)
        return Status();
    // Frees the probe's result before the DDL runs on the same connection.
    probe.closeCursor();
    // The status is kept but does not decide: another station may have made the tables and made
    // this create fail, so the re-check below is what counts.
    s = createTables();
    // A station that made them meanwhile is fine: what counts is that they are there now.
    odbc::Statement again(connection_);
    if (again.executeDirect("SELECT COUNT(*) FROM kplx_claims WHERE claim_id = '-'").ok &&
        again.executeDirect("SELECT COUNT(*) FROM kplx_quotas WHERE job = '-'").ok)
        return Status();
    // Creation reported no error, yet the tables still do not answer: a failure is made so that
    // the status is not ok.
    if (s.ok)
        s = Status::failure("the claims' tables are not usable");
    s.diagnostics.insert(s.diagnostics.begin(), odbc::Diagnostic{"", 0, "cannot use tables kplx_claims and kplx_quotas"});
    // Closed, so that the next call opens it and checks the tables again.
    connection_.close();
    return hidden(s);
}

Status PlantClaims::createTables()
{
    // Autocommit off, so that the statements are committed or rolled back together, where the
    // database keeps DDL inside a transaction.
    Status s = connection_.setAutocommit(false);
    if (!s.ok)
        return s;
    {
        odbc::Statement ddl(connection_);
        s = ddl.allocated();
        // After the first failure, the remaining statements are skipped, because each runs only
        // while s is ok.
        for (const std::string &sql : claimSchemaStatements(dialect_))
            if (s.ok)
                s = ddl.executeDirect(sql);
    }
    const Status ended = connection_.endTransaction(s.ok);
    const Status back = connection_.setAutocommit(true);
    // The first failure wins: the DDL's, then the commit or rollback's, then restoring
    // autocommit's.
    return !s.ok ? s : !ended.ok ? ended : back;
}

// A job's row in kplx_quotas, made at its first claim from what is on record: the job's ok
// loads in kplx_loads that no claim stands for, and its claims. Two stations making it at
// once: one insert wins, the other's fails on the key and finds the row.
Status PlantClaims::ensureQuotaRow(const std::string &job)
{
    odbc::Statement q(connection_);
    q.setTimeout(options_.queryTimeoutSeconds);
    Status s = q.executeDirect("SELECT COUNT(*) FROM kplx_quotas WHERE job = ?", {Param::ofText(job)});
    bool row = false;
    std::optional<long long> n;
    if (s.ok && (s = q.fetch(row)).ok && row)
        s = q.integer(1, n);
    q.closeCursor();
    // Returns on a failure or when the row exists. When no count was read, n stays empty and the
    // insert is tried.
    if (!s.ok || (n && *n > 0))
        return s;
    const std::string jobKey = exactColumn(dialect_, loadsColumn(RecordField::job));
    // The same job is bound to all four ?. Example: the job has 5 ok loads, 2 of them with claims
    // in state ok, plus one loading claim with counted = 1. That gives (5 - 2) + (2 + 1) = 6.
    const Status made = q.executeDirect(
        "INSERT INTO kplx_quotas (job, used) SELECT ?, "
        "(SELECT COUNT(*) FROM kplx_loads WHERE " + jobKey + " = ? AND " + okLoad() + " AND " +
        loadsColumn(RecordField::id) + " NOT IN "
        "(SELECT claim_id FROM kplx_claims WHERE job = ?)) + "
        "(SELECT COUNT(*) FROM kplx_claims WHERE job = ? AND (counted = 1 OR state = 'ok'))",
        {Param::ofText(job), Param::ofText(job), Param::ofText(job), Param::ofText(job)});
    // An integrity failure means another station inserted the row first; the row exists, so this
    // is success.
    if (made.ok || classify(made) != SqlFailure::integrity)
        return made;
    return Status();
}

// Under reload = "refuse", an ok record of this meter, job and database already stored (loads
// made before claims were kept, or by a station without them).
ClaimAnswer PlantClaims::loadedBefore(const ClaimRequest &r)
{
    odbc::Statement q(connection_);
    q.setTimeout(options_.queryTimeoutSeconds);
    Status s = q.executeDirect(std::string("SELECT ") + loadsColumn(RecordField::station) + ", " + loadsColumn(RecordField::time) +
                                   " FROM kplx_loads WHERE " + exactColumn(dialect_, loadsColumn(RecordField::job)) + " = ? AND " +
                                   exactColumn(dialect_, loadsColumn(RecordField::serial)) + " = ? AND " +
                                   loadsColumn(RecordField::databaseSha256) + " = ? AND " + okLoad(),
                               {Param::ofText(r.job), Param::ofText(r.serial), Param::ofText(r.databaseSha256)});
    bool row = false;
    std::optional<std::string> station, time;
    // Each step runs only while the one before it succeeded, and only the first matching row is
    // read.
    if (s.ok && (s = q.fetch(row)).ok && row && (s = q.text(1, station)).ok)
        s = q.text(2, time);
    q.closeCursor();
    if (!s.ok)
        return unreachable(hidden(s).text());
    // Left at its default kind (granted) when no ok record matched; claim() reads that as "go on".
    ClaimAnswer a;
    if (row) {
        a.kind = ClaimAnswer::Kind::alreadyLoaded;
        a.station = station.value_or("");
        a.time = time.value_or("");
    }
    return a;
}

// Who holds the claim that kept ours out.
ClaimAnswer PlantClaims::holder(const ClaimRequest &r, const Status &failed)
{
    odbc::Statement q(connection_);
    q.setTimeout(options_.queryTimeoutSeconds);
    // Looks up the row that holds the same unique key the failed insert hit.
    Status s = q.executeDirect("SELECT station, state, time FROM kplx_claims WHERE job = ? AND database_sha256 = ? AND once_key = ?",
                               {Param::ofText(r.job), Param::ofText(r.databaseSha256), Param::ofText(onceKey(r))});
    bool row = false;
    std::optional<std::string> station, state, time;
    if (s.ok && (s = q.fetch(row)).ok && row && (s = q.text(1, station)).ok && (s = q.text(2, state)).ok)
        s = q.text(3, time);
    q.closeCursor();
    // Reports the insert's failure rather than this lookup's, since that failure is the one that
    // stopped the claim.
    if (!s.ok || !row)   // given back meanwhile: a try again may win
        return unreachable(hidden(failed).text());
    ClaimAnswer a;
    a.kind = state.value_or("") == "ok" ? ClaimAnswer::Kind::alreadyLoaded : ClaimAnswer::Kind::beingLoaded;
    a.station = station.value_or("");
    a.time = time.value_or("");
    return a;
}

// One transaction: a place under the quota, then the claim's row.
ClaimAnswer PlantClaims::take(const ClaimRequest &r)
{
    // The quota update and the claim insert share one transaction, so a refused insert also undoes
    // the quota increment when it is rolled back.
    Status s = connection_.setAutocommit(false);
    if (!s.ok)
        return unreachable(hidden(s).text());
    ClaimAnswer answer;
    bool commit = false;
    {
        odbc::Statement q(connection_);
        q.setTimeout(options_.queryTimeoutSeconds);
        if (r.quota) {
            // The check and the increment happen in one statement. Example: quota 3 and used 3
            // match no row, so rowCount() is 0 and the answer is quotaReached. The quota is capped
            // at INT32_MAX to fit the int32 parameter.
            s = q.executeDirect("UPDATE kplx_quotas SET used = used + 1 WHERE job = ? AND used < ?",
                                {Param::ofText(r.job), Param::ofInteger(static_cast<int32_t>(std::min<uint64_t>(*r.quota, INT32_MAX)))});
            if (s.ok && q.rowCount() == 0)
                answer.kind = ClaimAnswer::Kind::quotaReached;
        }
        if (s.ok && answer.kind == ClaimAnswer::Kind::granted) {
            // counted = 1 records that this claim took a quota place, which giveBack() returns. An
            // empty serial is stored as NULL.
            s = q.executeDirect("INSERT INTO kplx_claims (claim_id, job, database_sha256, once_key, serial, station, owner, "
                                "state, counted, time) VALUES (?, ?, ?, ?, ?, ?, ?, 'loading', ?, ?)",
                                {Param::ofText(r.claimId), Param::ofText(r.job), Param::ofText(r.databaseSha256),
                                 Param::ofText(onceKey(r)), r.serial.empty() ? Param::nullOf(Param::Kind::text) : Param::ofText(r.serial),
                                 Param::ofText(r.station), Param::ofText(owner_), Param::ofInteger(r.quota ? 1 : 0),
                                 Param::ofText(platform::utcTimestamp())});
            commit = s.ok;
        }
    }
    // The transaction commits only after a successful insert, and is otherwise rolled back. A
    // failure to restore autocommit is ignored here.
    Status ended = connection_.endTransaction(commit);
    connection_.setAutocommit(true);
    // A commit that failed leaves unknown whether the claim exists, so the claim is unreachable.
    if (commit && !ended.ok)
        return unreachable(hidden(ended).text());
    if (s.ok)
        return answer;
    // An integrity failure here is the unique key: some other claim holds this meter.
    if (classify(s) == SqlFailure::integrity)
        return holder(r, s);
    return unreachable(hidden(s).text());
}

ClaimAnswer PlantClaims::claim(const ClaimRequest &r)
{
    platform::Locked held(mutex_);
    ClaimAnswer a;
    // Each try runs connect, the once-check, the quota row, then take. A step that is unreachable
    // closes the connection and tries again; after three tries, the last unreachable answer is
    // returned.
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (attempt > 0)
            platform::sleepMs(kTryAgainMs);
        Status s = connected();
        if (!s.ok) {
            a = unreachable(s.text());
            continue;
        }
        if (r.once && !r.serial.empty()) {
            a = loadedBefore(r);
            if (a.kind == ClaimAnswer::Kind::unreachable) {
                connection_.close();
                continue;
            }
            if (a.kind != ClaimAnswer::Kind::granted)
                return a;
        }
        if (r.quota && !(s = ensureQuotaRow(r.job)).ok) {
            a = unreachable(hidden(s).text());
            connection_.close();
            continue;
        }
        a = take(r);
        if (a.kind != ClaimAnswer::Kind::unreachable)
            return a;
        connection_.close();   // a lost connection, or a transaction the driver may still hold
    }
    return a;
}

Status PlantClaims::markOkHeld(const std::string &claimId)
{
    odbc::Statement q(connection_);
    q.setTimeout(options_.queryTimeoutSeconds);
    // The number of rows changed is not checked, so an unknown claim id still returns ok. This
    // runs in autocommit, and the caller holds the lock and a connection.
    return hidden(q.executeDirect("UPDATE kplx_claims SET state = 'ok' WHERE claim_id = ?", {Param::ofText(claimId)}));
}

Status PlantClaims::giveBack(const std::string &claimId, bool &released)
{
    released = false;
    Status s = connection_.setAutocommit(false);
    if (!s.ok)
        return hidden(s);
    {
        odbc::Statement q(connection_);
        q.setTimeout(options_.queryTimeoutSeconds);
        std::optional<long long> counted;
        std::optional<std::string> job;
        bool row = false;
        // The select and the delete both require state 'loading', so a claim marked ok in between
        // is neither deleted nor its quota place given back.
        s = q.executeDirect("SELECT counted, job FROM kplx_claims WHERE claim_id = ? AND state = 'loading'",
                            {Param::ofText(claimId)});
        if (s.ok && (s = q.fetch(row)).ok && row && (s = q.integer(1, counted)).ok)
            s = q.text(2, job);
        q.closeCursor();
        if (s.ok && row)
            s = q.executeDirect("DELETE FROM kplx_claims WHERE claim_id = ? AND state = 'loading'", {Param::ofText(claimId)});
        // A claim counts as released only when the delete removed exactly one row.
        released = s.ok && row && q.rowCount() == 1;
        if (released && counted.value_or(0) == 1)
            s = q.executeDirect("UPDATE kplx_quotas SET used = used - 1 WHERE job = ? AND used > 0", {Param::ofText(job.value_or(""))});
    }
    const Status ended = connection_.endTransaction(s.ok);
    connection_.setAutocommit(true);
    // A failed commit undoes the delete, so nothing was released.
    if (!s.ok || !ended.ok)
        released = false;
    return hidden(s.ok ? ended : s);
}

bool PlantClaims::settle(const ClaimRequest &r, bool ok)
{
    platform::Locked held(mutex_);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (attempt > 0)
            platform::sleepMs(kTryAgainMs);
        if (!connected().ok)
            continue;
        bool released = false;
        // The released flag is dropped: a claim already gone counts as settled too.
        const Status s = ok ? markOkHeld(r.claimId) : giveBack(r.claimId, released);
        if (s.ok)
            return true;
        connection_.close();
    }
    return false;
}

std::optional<uint64_t> PlantClaims::okLoads(const std::string &job)
{
    platform::Locked held(mutex_);
    if (!connected().ok)
        return std::nullopt;
    odbc::Statement q(connection_);
    q.setTimeout(options_.queryTimeoutSeconds);
    // Sets n to 0 when no row came back, and returns false only when a call failed.
    const auto number = [&](const std::string &sql, long long &n) {
        bool row = false;
        std::optional<long long> v;
        Status s = q.executeDirect(sql, {Param::ofText(job)});
        if (s.ok && (s = q.fetch(row)).ok && row)
            s = q.integer(1, v);
        q.closeCursor();
        n = v.value_or(0);
        return s.ok;
    };
    long long used = 0, loading = 0, hasRow = 0;
    if (!number("SELECT COUNT(*) FROM kplx_quotas WHERE job = ?", hasRow))
        return std::nullopt;
    if (hasRow == 0) {   // no quota kept yet: the ok loads on record
        if (!number("SELECT COUNT(*) FROM kplx_loads WHERE " + exactColumn(dialect_, loadsColumn(RecordField::job)) + " = ? AND " +
                        okLoad(), used))
            return std::nullopt;
        return static_cast<uint64_t>(used);
    }
    if (!number("SELECT used FROM kplx_quotas WHERE job = ?", used) ||
        !number("SELECT COUNT(*) FROM kplx_claims WHERE job = ? AND state = 'loading' AND counted = 1", loading))
        return std::nullopt;
    // Example: used 6, with 1 counted claim still loading, gives 5 ok loads. The result is held at
    // 0 if loading ever exceeds used.
    return used > loading ? static_cast<uint64_t>(used - loading) : 0;
}

Status PlantClaims::release(const std::string &claimId, bool &released)
{
    platform::Locked held(mutex_);
    released = false;
    const Status s = connected();
    // A single attempt, with no retries as settle() has.
    return s.ok ? giveBack(claimId, released) : s;
}

Status PlantClaims::markOk(const std::string &claimId)
{
    platform::Locked held(mutex_);
    const Status s = connected();
    return s.ok ? markOkHeld(claimId) : s;
}

Status PlantClaims::openClaims(const std::string &station, std::vector<OpenClaim> &claims)
{
    platform::Locked held(mutex_);
    claims.clear();
    Status s = connected();
    if (!s.ok)
        return s;
    odbc::Statement q(connection_);
    q.setTimeout(options_.queryTimeoutSeconds);
    std::string sql = "SELECT claim_id, job, serial, station, owner, time FROM kplx_claims WHERE state = 'loading'";
    std::vector<Param> params;
    if (!station.empty()) {
        sql += " AND station = ?";
        params.push_back(Param::ofText(station));
    }
    s = q.executeDirect(sql + " ORDER BY time", params);
    for (bool row = true; s.ok;) {
        if (!(s = q.fetch(row)).ok || !row)
            break;
        std::optional<std::string> v[6];
        // Column i+1 is read into v[i], and a NULL, such as a claim with no serial, becomes "" in
        // the claim.
        for (int i = 0; i < 6 && s.ok; ++i)
            s = q.text(i + 1, v[i]);
        claims.push_back({v[0].value_or(""), v[1].value_or(""), v[2].value_or(""), v[3].value_or(""), v[4].value_or(""),
                          v[5].value_or("")});
    }
    q.closeCursor();
    // On a failure, the claims already read stay in `claims`.
    return hidden(s);
}

}  // namespace kplx::record
