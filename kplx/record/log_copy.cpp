// Sends a log's records that the database lacks, in batches.
#include "kplx/record/log_copy.h"

#include <algorithm>
#include <set>

namespace kplx::record {

void LogCopier::countUnstorable(const LogCounts &before, uint64_t batchFirstLine)
{
    // Records the table cannot hold were skipped by the reader: they count as refused here.
    const LogCounts &after = reader_.counts();
    const uint64_t unstorable = after.unstorable - before.unstorable;
    counts_.refused += unstorable;
    uint64_t named = 0;
    for (size_t i = before.skipped.size(); i < after.skipped.size(); ++i) {
        const SkippedLine &line = after.skipped[i];
        if (line.id.empty())
            continue;
        ++named;
        holdAt_ = std::min(holdAt_, line.lineNumber);
        if (refused_.size() < kRefusedKept)
            refused_.push_back(RefusedRecord{line.lineNumber, line.id, "the table cannot hold it: " + line.why});
    }
    if (unstorable > named)   // beyond the reader's list of skipped lines: somewhere in this batch
        holdAt_ = std::min(holdAt_, batchFirstLine + 1);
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
        lostHow_ = Stored::lost;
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
            case Stored::busy:
            case Stored::setUp:
            case Stored::lost: lostHow_ = out.how; return lost(out.problem);
            }
            present.insert(record.row.id);   // a record twice in one log is stored once
        }
    }
    countUnstorable(before, batchLine);
    counts_.sent += added.sent;
    counts_.alreadyThere += added.alreadyThere;
    counts_.refused += added.refused;
    for (const RefusedRecord &one : refused) {
        holdAt_ = std::min(holdAt_, one.lineNumber);
        if (refused_.size() < kRefusedKept)
            refused_.push_back(one);
    }
    if (batch.empty())
        return Step::end;
    // The cursor never passes a record the table lacks: the next run checks it again, and
    // names it again, until it is stored or skipped.
    for (const LogRecord &record : batch)
        if (record.lineNumber < holdAt_)
            last_ = record;
    return Step::more;
}

}  // namespace kplx::record
