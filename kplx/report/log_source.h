// Records for a report from --log files (JSON Lines), read a piece at a time: a million lines
// in a few seconds and a few hundred KB of buffers. A line that is not a record (torn by a
// crash, edited by hand, from a later schema) is counted and named, not fatal.
#pragma once

#include "kplx/files/input_file.h"
#include "kplx/report/report_record.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kplx::report {

class RecordSource {
public:
    virtual ~RecordSource() = default;
    // The next record, in the source's own order; false at its end or when it fails (error()).
    virtual bool next(ReportRecord &record) = 0;
    virtual const std::string &error() const = 0;   // "" at a clean end
};

// One log line's record. False, with `why`, for a line that is not a record of schema 1 (or of
// the log before it had one): not a JSON object, no time or result, a field of the wrong type.
bool parseRecordLine(std::string_view line, ReportRecord &record, std::string &why);

class LogSource : public RecordSource {
public:
    explicit LogSource(const std::string &path);
    bool opened() const { return input_.ok(); }
    bool next(ReportRecord &record) override;
    const std::string &error() const override { return error_; }

    const std::string &path() const { return path_; }
    uint64_t lines() const { return lineNumber_; }
    uint64_t unreadable() const { return unreadable_; }
    uint64_t firstUnreadableLine() const { return firstUnreadableLine_; }
    const std::string &firstUnreadableWhy() const { return firstUnreadableWhy_; }
    // The first line whose time is more than a minute before the line before it (0: none): the
    // yields take each log to be in time order, as kplx appends it.
    uint64_t outOfOrderLine() const { return outOfOrderLine_; }

private:
    bool nextLine(std::string_view &line);
    bool taken(const ReportRecord &record);

    static constexpr size_t kBufferBytes = 256 * 1024;
    static constexpr size_t kMaxLineBytes = 1024 * 1024;
    std::string path_;
    InputFile input_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;   // unread bytes in buffer_
    uint64_t offset_ = 0;          // of the file, read so far
    std::string long_;             // a line that spans reads
    bool tooLong_ = false;
    uint64_t lineNumber_ = 0, unreadable_ = 0, firstUnreadableLine_ = 0, outOfOrderLine_ = 0;
    std::string firstUnreadableWhy_, why_, error_;
    static constexpr int64_t kOutOfOrderMs = 60000;
    uint64_t lines_ = 0;   // records read
    int64_t lastMs_ = 0;   // the latest time so far
};

// Several sources as one, earliest record first (each source in its own order), each record
// once: a record id met again is skipped.
class MergedRecords {
public:
    explicit MergedRecords(std::vector<RecordSource *> sources);
    bool next(ReportRecord &record);
    // The first source's failure, "" when none failed.
    std::string error() const;

private:
    struct Head {
        RecordSource *source;
        ReportRecord record;
        bool live;
    };
    std::vector<Head> heads_;
    bool started_ = false;
    std::unordered_set<std::string> ids_;
};

}  // namespace kplx::report
