// The plant's database as kplx writes to it: a connection, the table kplx_loads made with its
// indexes when absent (and an index added since, on a table made before it), and records stored
// unless their id is there already, so that sending a record again (after a reply that never
// came, or from `kplx log push`) is harmless.
#pragma once

#include "kplx/record/odbc.h"
#include "kplx/record/record_columns.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kplx::record {

struct PlantDbOptions {
    unsigned loginTimeoutSeconds = 10;
    unsigned queryTimeoutSeconds = 30;
};

// What became of a record sent to the table.
enum class Stored {
    inserted,
    alreadyThere,   // its id was in the table: sent before
    refused,        // the database will never take it: a data exception or an integrity violation
    busy,           // the database cannot take it now (locked, read-only, full, a timeout...): again later
    lost,           // the connection failed: close, connect again, send it again
    setUp,          // the login was refused, or the driver is missing: again once that is mended
};

struct StoreOutcome {
    Stored how = Stored::inserted;
    std::string problem;   // passwords hidden
};

class PlantDb {
public:
    // Connects, makes kplx_loads and its indexes when absent (all or nothing, in one
    // transaction; a station that made them meanwhile is fine), else the indexes added since it
    // was made, and prepares the insert.
    // A failure's text hides the connection's passwords.
    odbc::Status open(const std::string &connection, const PlantDbOptions &options = PlantDbOptions());
    void close();
    bool isOpen() const { return insert_ != nullptr; }
    Dialect dialect() const { return dialect_; }

    StoreOutcome store(const RecordRow &row);
    // Which of `ids` the table holds.
    odbc::Status present(const std::vector<std::string> &ids, std::set<std::string> &found);

    odbc::Connection &connection() { return connection_; }

private:
    odbc::Status tableUsable();
    odbc::Status createTable();
    void addIndexes();
    odbc::Status countId(const std::string &id, long long &count);
    odbc::Status hidden(odbc::Status s) const;

    std::string connectionString_;
    PlantDbOptions options_;
    odbc::Connection connection_;
    std::unique_ptr<odbc::Statement> insert_;
    std::unique_ptr<odbc::Statement> count_;
    Dialect dialect_ = Dialect::standard;
};

}  // namespace kplx::record
