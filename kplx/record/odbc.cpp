// ODBC's handles as RAII values, results and diagnostics as values.
#include "kplx/record/odbc.h"

#include "kplx/record/utf16.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>

namespace kplx::odbc {

namespace {

using WideText = std::basic_string<SQLWCHAR>;

// Converts UTF-8 to UTF-16 and copies each unit into a SQLWCHAR element, one for one.
WideText wide(std::string_view utf8)
{
    const std::u16string units = record::utf16FromUtf8(utf8);
    return WideText(units.begin(), units.end());
}

// Takes `units` elements as UTF-16 units, narrowing each to char16_t, and converts them to UTF-8.
std::string narrow(const SQLWCHAR *text, size_t units)
{
    std::u16string s(units, u'\0');
    for (size_t i = 0; i < units; ++i)
        s[i] = static_cast<char16_t>(text[i]);
    return record::utf8FromUtf16(s);
}

// SQL_SUCCESS_WITH_INFO counts as success; its messages are still collected by statusOf().
bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The diagnostics a call left on `handle`, with `rc` deciding ok.
Status statusOf(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc, bool noDataIsOk = false)
{
    Status s;
    s.ok = succeeded(rc) || (noDataIsOk && rc == SQL_NO_DATA);
    // Diagnostics are read only when the call warned or failed. Plain success and no-data carry
    // none worth reporting.
    if (handle == nullptr || rc == SQL_SUCCESS || rc == SQL_NO_DATA)
        return s;
    // At most 20 records are read. The loop stops at the first that cannot be read, which is how
    // the end of the list shows.
    for (SQLSMALLINT i = 1; i <= 20; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        SQLRETURN r = SQLGetDiagRecW(type, handle, i, state, &native, message,
                                     static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]), &length);
        if (!succeeded(r))
            break;
        Diagnostic d;
        // A SQLSTATE is always five characters. The sixth element is left for the terminator.
        d.state = narrow(state, 5);
        d.native = native;
        // `length` is the whole message's length even when it was truncated, so it is clamped to
        // the buffer less its terminator (1023 units).
        const size_t units = std::min<size_t>(length < 0 ? 0 : static_cast<size_t>(length),
                                              sizeof message / sizeof message[0] - 1);
        d.message = narrow(message, units);
        s.diagnostics.push_back(std::move(d));
    }
    // A failure always carries at least one reason, so text() never comes out empty for it.
    if (!s.ok && s.diagnostics.empty())
        s.diagnostics.push_back(Diagnostic{"", 0, rc == SQL_INVALID_HANDLE ? "invalid handle" : "the driver gave no reason"});
    return s;
}

}  // namespace

// One diagnostic with no SQLSTATE, for failures found before any driver call.
Status Status::failure(std::string message)
{
    Status s;
    s.ok = false;
    s.diagnostics.push_back(Diagnostic{"", 0, std::move(message)});
    return s;
}

// Each diagnostic becomes one line, and they are joined with "; ". For example, a message
// "Timeout\r\n" with state HYT00 gives "Timeout (SQLSTATE HYT00)".
std::string Status::text() const
{
    std::string out;
    for (const Diagnostic &d : diagnostics) {
        std::string one = d.message;
        while (!one.empty() && (one.back() == '\n' || one.back() == '\r' || one.back() == ' '))
            one.pop_back();
        for (char &c : one)
            if (c == '\n' || c == '\r' || c == '\t')
                c = ' ';   // one line, whatever the driver wrote
        if (!d.state.empty())
            one += " (SQLSTATE " + d.state + ")";
        out += (out.empty() ? "" : "; ") + one;
    }
    return out;
}

Param Param::ofText(std::string value)
{
    Param p;
    p.kind = Kind::text;
    p.text = std::move(value);
    return p;
}

Param Param::ofInteger(int32_t value)
{
    Param p;
    p.kind = Kind::integer;
    p.integer = value;
    return p;
}

Param Param::ofReal(double value)
{
    Param p;
    p.kind = Kind::real;
    p.real = value;
    return p;
}

// The kind still matters for a null: run() binds by kind and only marks the indicator as null.
Param Param::nullOf(Kind kind)
{
    Param p;
    p.kind = kind;
    p.null = true;
    return p;
}

// ------------------------------------------------------------------ Connection

Connection::~Connection() { close(); }

Status Connection::open(std::string_view connectionString, unsigned loginTimeoutSeconds)
{
    // Reopening frees any handles from an earlier open first.
    close();
    SQLHENV env = SQL_NULL_HENV;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return Status::failure("the ODBC driver manager cannot be used (SQLAllocHandle failed)");
    // Stored at once so that close() frees it on every failure below.
    env_ = env;
    // ODBC 3 behaviour must be declared before a connection handle can be allocated on this
    // environment.
    SQLRETURN rc = SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!succeeded(rc)) {
        Status s = statusOf(SQL_HANDLE_ENV, env, rc);
        close();
        return s;
    }
    SQLHDBC dbc = SQL_NULL_HDBC;
    rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!succeeded(rc)) {
        Status s = statusOf(SQL_HANDLE_ENV, env, rc);
        close();
        return s;
    }
    // Not every driver takes a login timeout; one that does not goes on with its own.
    SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
    WideText text = wide(connectionString);
    // Without a prompt, a connection string that lacks something fails instead of opening a
    // dialog.
    rc = SQLDriverConnectW(dbc, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT);
    Status s = statusOf(SQL_HANDLE_DBC, dbc, rc);
    if (!s.ok) {
        // dbc_ is not set yet, so close() would not free this handle. It is freed here, and
        // close() frees the environment.
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        close();
        return s;
    }
    // Set only on success, so isOpen() means connected. The returned status may still carry
    // SQL_SUCCESS_WITH_INFO messages.
    dbc_ = dbc;
    return s;
}

void Connection::close()
{
    if (dbc_ != nullptr) {
        // A connection already lost fails to disconnect; it is freed all the same.
        SQLDisconnect(static_cast<SQLHDBC>(dbc_));
        // The connection is freed before the environment it was allocated on.
        SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_));
        dbc_ = nullptr;
    }
    if (env_ != nullptr) {
        SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(env_));
        env_ = nullptr;
    }
}

std::string Connection::dbmsName()
{
    if (dbc_ == nullptr)
        return "";
    SQLWCHAR name[256] = {};
    SQLSMALLINT bytes = 0;
    // The length argument and the result are in bytes, not characters. The result is an empty
    // string without a connection or when the driver will not say.
    if (!succeeded(SQLGetInfoW(static_cast<SQLHDBC>(dbc_), SQL_DBMS_NAME, name, sizeof name, &bytes)) || bytes < 0)
        return "";
    // Bytes become units, clamped to 255 so the terminator's slot is never read, since a long name
    // may come back truncated.
    return narrow(name, std::min<size_t>(static_cast<size_t>(bytes) / sizeof(SQLWCHAR), 255));
}

Status Connection::setAutocommit(bool on)
{
    if (dbc_ == nullptr)
        return Status::failure("not connected");
    SQLRETURN rc = SQLSetConnectAttrW(static_cast<SQLHDBC>(dbc_), SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                      0);
    return statusOf(SQL_HANDLE_DBC, dbc_, rc);
}

Status Connection::setRepeatableRead()
{
    if (dbc_ == nullptr)
        return Status::failure("not connected");
    SQLRETURN rc = SQLSetConnectAttrW(static_cast<SQLHDBC>(dbc_), SQL_ATTR_TXN_ISOLATION,
                                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_TXN_REPEATABLE_READ)), 0);
    return statusOf(SQL_HANDLE_DBC, dbc_, rc);
}

// Commits or rolls back the connection's current transaction, which matters once autocommit is
// off.
Status Connection::endTransaction(bool commit)
{
    if (dbc_ == nullptr)
        return Status::failure("not connected");
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_), commit ? SQL_COMMIT : SQL_ROLLBACK);
    return statusOf(SQL_HANDLE_DBC, dbc_, rc);
}

// ------------------------------------------------------------------ Statement

Statement::Statement(Connection &connection)
{
    // The outcome is kept in allocated_, and every method returns it while there is no handle. A
    // failed allocation therefore shows at the first use.
    if (!connection.isOpen()) {
        allocated_ = Status::failure("not connected");
        return;
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(connection.handle()), &stmt);
    allocated_ = statusOf(SQL_HANDLE_DBC, connection.handle(), rc);
    if (allocated_.ok)
        stmt_ = stmt;
}

Statement::~Statement()
{
    if (stmt_ != nullptr)
        SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(stmt_));
}

// In ODBC, 0 seconds means no timeout.
Status Statement::setTimeout(unsigned seconds)
{
    if (stmt_ == nullptr)
        return allocated_;
    SQLRETURN rc = SQLSetStmtAttrW(static_cast<SQLHSTMT>(stmt_), SQL_ATTR_QUERY_TIMEOUT,
                                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0);
    return statusOf(SQL_HANDLE_STMT, stmt_, rc);
}

// Prepared once; execute() then runs it with new parameters each time.
Status Statement::prepare(std::string_view sql)
{
    if (stmt_ == nullptr)
        return allocated_;
    WideText text = wide(sql);
    SQLRETURN rc = SQLPrepareW(static_cast<SQLHSTMT>(stmt_), text.data(), static_cast<SQLINTEGER>(text.size()));
    return statusOf(SQL_HANDLE_STMT, stmt_, rc);
}

Status Statement::execute(const std::vector<Param> &params) { return run(false, {}, params); }

Status Statement::executeDirect(std::string_view sql, const std::vector<Param> &params)
{
    return run(true, sql, params);
}

// Binds `params` (their buffers live until the call returns), then runs. An INSERT ... SELECT
// that inserts nothing ends in SQL_NO_DATA with some drivers (SQLite's) and in success with
// others: both are a success of no rows.
Status Statement::run(bool direct, std::string_view sql, const std::vector<Param> &params)
{
    // Left at -1 on every failure path, meaning the row count is unknown.
    rowCount_ = -1;
    if (stmt_ == nullptr)
        return allocated_;
    SQLHSTMT stmt = static_cast<SQLHSTMT>(stmt_);
    // Closes a cursor left open by a previous run and drops its bindings, so the statement can run
    // again.
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);

    struct Buffer {
        WideText text;
        SQLINTEGER integer = 0;
        double real = 0;
        SQLLEN indicator = 0;
    };
    // Sized once and never resized, so the addresses handed to SQLBindParameter stay where they
    // are until execution.
    std::vector<Buffer> buffers(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const Param &p = params[i];
        Buffer &b = buffers[i];
        SQLSMALLINT cType = SQL_C_WCHAR;
        SQLSMALLINT sqlType = SQL_WVARCHAR;
        SQLULEN columnSize = 0;
        SQLPOINTER value = nullptr;
        SQLLEN bufferBytes = 0;
        switch (p.kind) {
        case Param::Kind::text:
            b.text = wide(p.text);
            // Beyond 4000 units a text is long data to SQL Server; every driver takes that type.
            sqlType = b.text.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            // An empty text still declares a column size of 1.
            columnSize = std::max<SQLULEN>(1, b.text.size());
            b.text.push_back(0);
            value = const_cast<SQLWCHAR *>(b.text.data());
            bufferBytes = static_cast<SQLLEN>(b.text.size() * sizeof(SQLWCHAR));
            // The buffer length includes the terminator, but the indicator does not. For example,
            // "abc" with a 2-byte SQLWCHAR binds an 8-byte buffer with an indicator of 6.
            b.indicator = static_cast<SQLLEN>((b.text.size() - 1) * sizeof(SQLWCHAR));
            break;
        case Param::Kind::integer:
            cType = SQL_C_SLONG;
            sqlType = SQL_INTEGER;
            b.integer = p.integer;
            value = &b.integer;
            break;
        case Param::Kind::real:
            cType = SQL_C_DOUBLE;
            sqlType = SQL_DOUBLE;
            b.real = p.real;
            value = &b.real;
            break;
        }
        // Overrides any length set above, so a null text binds as NULL of its kind.
        if (p.null)
            b.indicator = SQL_NULL_DATA;
        // ODBC numbers parameters from 1.
        SQLRETURN rc = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, cType, sqlType, columnSize, 0,
                                        value, bufferBytes, &b.indicator);
        if (!succeeded(rc))
            return statusOf(SQL_HANDLE_STMT, stmt, rc);
    }
    SQLRETURN rc;
    if (direct) {
        WideText text = wide(sql);
        rc = SQLExecDirectW(stmt, text.data(), static_cast<SQLINTEGER>(text.size()));
    } else {
        rc = SQLExecute(stmt);
    }
    // SQL_NO_DATA is accepted as success here: an INSERT ... SELECT or an UPDATE that matched no
    // rows.
    Status s = statusOf(SQL_HANDLE_STMT, stmt, rc, true);
    if (rc == SQL_NO_DATA) {
        rowCount_ = 0;
    } else if (s.ok) {
        SQLLEN rows = -1;
        // If the driver cannot report a count, rowCount_ stays -1.
        if (succeeded(SQLRowCount(stmt, &rows)))
            rowCount_ = rows;
    }
    // The buffers go now: nothing may point at them any more.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    return s;
}

// `row` is true for a fetched row. The end of the result gives false with an ok status.
Status Statement::fetch(bool &row)
{
    row = false;
    if (stmt_ == nullptr)
        return allocated_;
    SQLRETURN rc = SQLFetch(static_cast<SQLHSTMT>(stmt_));
    row = succeeded(rc);
    return statusOf(SQL_HANDLE_STMT, stmt_, rc, true);
}

Status Statement::text(int column, std::optional<std::string> &value)
{
    value.reset();
    if (stmt_ == nullptr)
        return allocated_;
    // Read in pieces: each call gives what fits and the terminating zero.
    std::u16string units;
    // 1024 units, of which 1023 hold data and the last holds the terminator.
    SQLWCHAR piece[1024];
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(static_cast<SQLHSTMT>(stmt_), static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, piece,
                                  sizeof piece, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!succeeded(rc))
            return statusOf(SQL_HANDLE_STMT, stmt_, rc);
        if (indicator == SQL_NULL_DATA)
            return Status();
        const size_t room = sizeof piece / sizeof piece[0] - 1;
        // The indicator is the bytes still left to read. Example: a 2500-unit value gives 5000
        // bytes then 1023 units, 2954 bytes then 1023 units, and 908 bytes then 454 units with
        // SQL_SUCCESS. SQL_NO_TOTAL takes a full piece.
        size_t got = indicator == SQL_NO_TOTAL || indicator < 0 ? room
                                                                : std::min(room, static_cast<size_t>(indicator) / sizeof(SQLWCHAR));
        for (size_t i = 0; i < got; ++i)
            units += static_cast<char16_t>(piece[i]);
        if (rc == SQL_SUCCESS)
            break;   // all of it (SUCCESS_WITH_INFO: truncated, more to come)
    }
    // SQL_NO_DATA on the first call leaves `units` empty, so the value is an empty string and not
    // a null.
    value = record::utf8FromUtf16(units);
    return Status();
}

// Read as a 64-bit integer. A NULL column leaves `value` empty and the status ok.
Status Statement::integer(int column, std::optional<long long> &value)
{
    value.reset();
    if (stmt_ == nullptr)
        return allocated_;
    SQLBIGINT n = 0;
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(static_cast<SQLHSTMT>(stmt_), static_cast<SQLUSMALLINT>(column), SQL_C_SBIGINT, &n, sizeof n,
                              &indicator);
    if (!succeeded(rc))
        return statusOf(SQL_HANDLE_STMT, stmt_, rc);
    if (indicator != SQL_NULL_DATA)
        value = static_cast<long long>(n);
    return Status();
}

// A NULL column leaves `value` empty and the status ok.
Status Statement::real(int column, std::optional<double> &value)
{
    value.reset();
    if (stmt_ == nullptr)
        return allocated_;
    double d = 0;
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(static_cast<SQLHSTMT>(stmt_), static_cast<SQLUSMALLINT>(column), SQL_C_DOUBLE, &d, sizeof d,
                              &indicator);
    if (!succeeded(rc))
        return statusOf(SQL_HANDLE_STMT, stmt_, rc);
    if (indicator != SQL_NULL_DATA)
        value = d;
    return Status();
}

// Closes the open result. run() does the same before each execution, so this only frees it sooner.
void Statement::closeCursor()
{
    if (stmt_ != nullptr)
        SQLFreeStmt(static_cast<SQLHSTMT>(stmt_), SQL_CLOSE);
}

}  // namespace kplx::odbc
