// Copies a log's records that the table lacks, a batch at a time: the batch's ids are looked
// up together, and only the missing records are inserted (each unless its id is there, so a
// record another sender stores meanwhile is still stored once). Used by `kplx log push` over
// a whole log and by the sender's catch-up from its cursor.
#pragma once

#include "kplx/record/plant_db.h"
#include "kplx/record/log_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kplx::record {

struct CopyCounts {
    uint64_t sent = 0;
    uint64_t alreadyThere = 0;
    uint64_t refused = 0;   // by the database, or records the table cannot hold
};

struct RefusedRecord {
    uint64_t lineNumber = 0;
    std::string id;
    std::string problem;
};

class LogCopier {
public:
    static constexpr size_t kBatch = 100;
    static constexpr size_t kRefusedKept = 20;

    LogCopier(LogReader &reader, PlantDb &database) : reader_(reader), database_(database) {}

    enum class Step { more, end, lost };
    // One batch. `lost`: the connection failed (problem() says how); the reader is back at the
    // batch's beginning, so the next step after a reconnection sends it again, harmlessly.
    Step step();

    const CopyCounts &counts() const { return counts_; }
    const std::vector<RefusedRecord> &refused() const { return refused_; }
    const std::string &problem() const { return problem_; }
    // What the last `lost` step met: a connection lost, a database busy, or a set-up error.
    Stored lostHow() const { return lostHow_; }
    // The last record before which every record is known to be in the table, for the cursor:
    // it stops short of the first record refused.
    const std::optional<LogRecord> &lastChecked() const { return last_; }

private:
    void countUnstorable(const LogCounts &before, uint64_t batchFirstLine);

    LogReader &reader_;
    PlantDb &database_;
    CopyCounts counts_;
    std::vector<RefusedRecord> refused_;
    std::string problem_;
    Stored lostHow_ = Stored::lost;
    std::optional<LogRecord> last_;
    uint64_t holdAt_ = UINT64_MAX;   // the line of the first record refused
};

}  // namespace kplx::record
