// ODBC, held by RAII: a connection owns its environment and connection handles, a statement
// its statement handle, and each is freed once. Every call's outcome is a value (ok, and the
// driver's diagnostics: SQLSTATE, native code, message); nothing here prints or throws.
// Text crosses in UTF-8 and goes to the driver as UTF-16 through the wide calls, as Windows'
// drivers and unixODBC's Unicode drivers take it (PostgreSQL's ANSI driver does not take wide
// parameters: use "PostgreSQL Unicode").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kplx::odbc {

struct Diagnostic {
    std::string state;   // SQLSTATE, five characters
    int32_t native = 0;  // the driver's or the database's own code
    std::string message;
};

struct Status {
    bool ok = true;
    std::vector<Diagnostic> diagnostics;   // warnings too, when ok

    static Status failure(std::string message);
    // "message (SQLSTATE 08001)", several joined by "; ": one line for the user.
    std::string text() const;
};

// A value for one `?` of a statement.
struct Param {
    enum class Kind { text, integer, real };
    Kind kind = Kind::text;
    bool null = false;
    std::string text;   // UTF-8
    int32_t integer = 0;
    double real = 0;

    static Param ofText(std::string value);
    static Param ofInteger(int32_t value);
    static Param ofReal(double value);
    static Param nullOf(Kind kind);
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // SQLDriverConnect without a prompt; a connection string ("Driver={...};...") or "DSN=name".
    // A login that takes longer than `loginTimeoutSeconds` fails, where the driver honours it.
    Status open(std::string_view connectionString, unsigned loginTimeoutSeconds);
    void close();
    bool isOpen() const { return dbc_ != nullptr; }

    std::string dbmsName();   // "PostgreSQL", "SQLite", "Microsoft SQL Server"; "" if not told
    Status setAutocommit(bool on);
    // Every read of the transactions to come sees the rows as they were at its first read
    // (SQL_TXN_REPEATABLE_READ). Set between transactions. PostgreSQL makes it a snapshot that
    // blocks no writer; SQL Server makes it locks that do, so it is for PostgreSQL only.
    Status setRepeatableRead();
    Status endTransaction(bool commit);

    void *handle() const { return dbc_; }

private:
    void *env_ = nullptr;
    void *dbc_ = nullptr;
};

class Statement {
public:
    explicit Statement(Connection &connection);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Status allocated() const { return allocated_; }
    // Calls that outlast this fail, where the driver honours it; a driver that does not
    // know the attribute says so in the status.
    Status setTimeout(unsigned seconds);

    Status prepare(std::string_view sql);
    Status execute(const std::vector<Param> &params);   // the prepared statement
    Status executeDirect(std::string_view sql, const std::vector<Param> &params = {});
    // Rows the last execution changed; -1 when the driver cannot tell.
    long long rowCount() const { return rowCount_; }

    // Steps to the next row of a result: `row` false after the last.
    Status fetch(bool &row);
    Status text(int column, std::optional<std::string> &value);   // nullopt: NULL
    Status integer(int column, std::optional<long long> &value);
    Status real(int column, std::optional<double> &value);
    void closeCursor();

private:
    Status run(bool direct, std::string_view sql, const std::vector<Param> &params);

    void *stmt_ = nullptr;
    Status allocated_;
    long long rowCount_ = -1;
};

}  // namespace kplx::odbc
