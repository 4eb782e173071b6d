// Sends a log's records that the database lacks, in batches.
#include "kplx/record/log_copy.h"

#include <set>

namespace kplx::record {

void LogCopier::countUnstorable(const LogCounts &before)
{
    // Records the table cannot hold were skipped by the reader: they count as refused here.
    const LogCounts &after = reader_.counts();
    counts_.refused += after.unstorable - before.unstorable;
    for (size_t i = before.skipped.size(); i < after.skipped.size(); ++i) {
        const SkippedLine &line = after.skipped[i];
        if (!line.id.empty() && refused_.size() < kRefusedKept)
            refused_.push_back(RefusedRecord{line.lineNumber, line.id, "the table cannot hold it: " + line.why});
    }
}

LogCopier::Step LogCopier::step()
{
    const uint64_t batchOffset = reader_.offset();
    const uint64_t batchLine = reader_.lineNumber();
    const LogCounts before = reader_.counts();
    std::vector<LogRecord> batch;
    LogRecord r;
    while (batch.size() < kBatch && reader_.next(r))
        batch.push_back(r);

    const auto lost = [&](std::string problem) {
        problem_ = std::move(problem);
        std::string ignored;
        // Read again from the batch's beginning; its skipped lines are not counted twice.
        reader_.seek(batchOffset, batchLine, ignored);
        reader_.setCounts(before);
        return Step::lost;
    };

    CopyCounts added;
    std::vector<RefusedRecord> refused;
    if (!batch.empty()) {
        std::vector<std::string> ids;
        for (const LogRecord &record : batch)
            ids.push_back(record.row.id);
        std::set<std::string> present;
        odbc::Status s = database_.present(ids, present);
        if (!s.ok)
            return lost(s.text());
        for (const LogRecord &record : batch) {
            if (present.count(record.row.id) > 0) {
                ++added.alreadyThere;
                continue;
            }
            StoreOutcome out = database_.store(record.row);
            switch (out.how) {
            case Stored::inserted: ++added.sent; break;
            case Stored::alreadyThere: ++added.alreadyThere; break;
            case Stored::refused:
                ++added.refused;
                refused.push_back(RefusedRecord{record.lineNumber, record.row.id, out.problem});
                break;
            case Stored::lost: return lost(out.problem);
            }
            present.insert(record.row.id);   // a record twice in one log is stored once
        }
    }
    countUnstorable(before);
    counts_.sent += added.sent;
    counts_.alreadyThere += added.alreadyThere;
    counts_.refused += added.refused;
    for (RefusedRecord &one : refused)
        if (refused_.size() < kRefusedKept)
            refused_.push_back(std::move(one));
    if (batch.empty())
        return Step::end;
    last_ = batch.back();
    return Step::more;
}

}  // namespace kplx::record
