// The kplx_loads table: made when absent, a record stored unless its id is there.
#include "kplx/record/plant_db.h"

#include "kplx/record/connection_text.h"
#include "kplx/record/sql_failure.h"

namespace kplx::record {

namespace {

constexpr const char *kIdColumn = fieldInfo(RecordField::id).column;
const std::string kCountById = std::string("SELECT COUNT(*) FROM ") + kLoadsTable + " WHERE " + kIdColumn + " = ?";
// An id no record has (records' ids are lowercase hex): asks whether the table is there and
// whether the driver takes wide text as a parameter, which every insert needs.
const char kNoSuchId[] = "-";

}  // namespace

odbc::Status PlantDb::hidden(odbc::Status s) const
{
    for (odbc::Diagnostic &d : s.diagnostics)
        d.message = withoutPasswords(d.message, connectionString_);
    return s;
}

odbc::Status PlantDb::open(const std::string &connection, const PlantDbOptions &options)
{
    close();
    connectionString_ = connection;
    options_ = options;
    odbc::Status s = connection_.open(connection, options.loginTimeoutSeconds);
    if (!s.ok)
        return hidden(s);
    dialect_ = dialectOf(connection_.dbmsName());
    count_ = std::make_unique<odbc::Statement>(connection_);
    // A driver without query timeouts waits as long as its connection does.
    count_->setTimeout(options.queryTimeoutSeconds);
    s = tableUsable();
    if (s.ok)
        addIndexes();
    if (!s.ok) {
        odbc::Status created = createTable();
        odbc::Status again = tableUsable();
        if (!again.ok) {
            odbc::Status failed = again;
            failed.diagnostics.insert(failed.diagnostics.begin(),
                                      odbc::Diagnostic{"", 0, std::string("cannot use table ") + kLoadsTable});
            if (!created.ok) {
                failed.diagnostics.push_back(odbc::Diagnostic{"", 0, "creating it failed"});
                failed.diagnostics.insert(failed.diagnostics.end(), created.diagnostics.begin(), created.diagnostics.end());
            }
            close();
            return hidden(failed);
        }
    }
    auto insert = std::make_unique<odbc::Statement>(connection_);
    insert->setTimeout(options.queryTimeoutSeconds);
    s = insert->prepare(insertUnlessPresentSql());
    if (!s.ok) {
        close();
        return hidden(s);
    }
    insert_ = std::move(insert);
    return hidden(s);
}

void PlantDb::close()
{
    insert_.reset();
    count_.reset();
    connection_.close();
}

odbc::Status PlantDb::countId(const std::string &id, long long &count)
{
    count = 0;
    if (!count_)
        return odbc::Status::failure("not connected");
    odbc::Status s = count_->executeDirect(kCountById, {odbc::Param::ofText(id)});
    bool row = false;
    if (s.ok)
        s = count_->fetch(row);
    std::optional<long long> n;
    if (s.ok && row)
        s = count_->integer(1, n);
    count_->closeCursor();
    if (s.ok && !n)
        return odbc::Status::failure("COUNT(*) gave no number");
    if (s.ok)
        count = *n;
    return s;
}

odbc::Status PlantDb::tableUsable()
{
    long long count = 0;
    return countId(kNoSuchId, count);
}

odbc::Status PlantDb::createTable()
{
    odbc::Status s = connection_.setAutocommit(false);
    if (!s.ok)
        return s;
    {
        odbc::Statement ddl(connection_);
        s = ddl.allocated();
        for (const std::string &sql : schemaStatements(dialect_)) {
            if (!s.ok)
                break;
            s = ddl.executeDirect(sql);
        }
    }
    odbc::Status ended = connection_.endTransaction(s.ok);
    if (s.ok)
        s = ended;
    // Back to a transaction per statement, which every insert relies on; if the driver will
    // not, the connection is no use.
    odbc::Status back = connection_.setAutocommit(true);
    return back.ok ? s : back;
}

void PlantDb::addIndexes()
{
    // Not made (no right to, say) is no reason to keep records back: only kplx board is slower.
    // Made once; every later time it is there and this costs a look. No timeout: on a large
    // table the first one takes seconds, and stopping it would waste them.
    odbc::Statement ddl(connection_);
    if (!ddl.allocated().ok)
        return;
    for (const std::string &sql : addedIndexStatements(dialect_))
        ddl.executeDirect(sql);
}

StoreOutcome PlantDb::store(const RecordRow &row)
{
    StoreOutcome out;
    if (!insert_) {
        out.how = Stored::lost;
        out.problem = "not connected";
        return out;
    }
    std::vector<odbc::Param> params = row.values;
    params.push_back(odbc::Param::ofText(row.id));
    odbc::Status s = insert_->execute(params);
    if (s.ok) {
        out.how = insert_->rowCount() == 0 ? Stored::alreadyThere : Stored::inserted;
        return out;
    }
    // Only a record the table can never hold is refused; the rest waits and goes again. A
    // key already there is our own id stored by another sender between the check and the
    // insert, or another rule of the table; asking for the id tells which.
    out.problem = hidden(s).text();
    const SqlFailure kind = classify(s);
    if (kind == SqlFailure::unstorable) {
        out.how = Stored::refused;
    } else if (kind == SqlFailure::setUp) {
        out.how = Stored::setUp;
    } else if (kind == SqlFailure::integrity) {
        long long count = 0;
        const odbc::Status asked = countId(row.id, count);
        out.how = !asked.ok ? Stored::lost : count > 0 ? Stored::alreadyThere : Stored::refused;
    } else {
        // A connection that still answers is a database that is busy, not gone.
        long long count = 0;
        const odbc::Status asked = countId(row.id, count);
        out.how = !asked.ok ? Stored::lost : count > 0 ? Stored::alreadyThere : Stored::busy;
    }
    return out;
}

odbc::Status PlantDb::present(const std::vector<std::string> &ids, std::set<std::string> &found)
{
    found.clear();
    if (ids.empty())
        return odbc::Status();
    if (!count_)
        return odbc::Status::failure("not connected");
    std::string sql = std::string("SELECT ") + kIdColumn + " FROM " + kLoadsTable + " WHERE " + kIdColumn + " IN (";
    std::vector<odbc::Param> params;
    for (const std::string &id : ids) {
        sql += params.empty() ? "?" : ", ?";
        params.push_back(odbc::Param::ofText(id));
    }
    sql += ")";
    odbc::Status s = count_->executeDirect(sql, params);
    while (s.ok) {
        bool row = false;
        s = count_->fetch(row);
        if (!s.ok || !row)
            break;
        std::optional<std::string> id;
        s = count_->text(1, id);
        if (s.ok && id)
            found.insert(*id);
    }
    count_->closeCursor();
    return hidden(s);
}

}  // namespace kplx::record
