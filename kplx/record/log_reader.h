// The log (--log, JSON Lines) read back as records, a piece at a time, so that a log of any
// length takes the same little memory. Lines that are not records are counted and skipped,
// never fatal: a torn line (a write cut short by a crash or a full disk, the next record then
// appended to it) and a line that is not a record of schema 1 the table can hold. A record
// appended after a torn piece on the same line is found and read. A record of schema 1 that
// the table could not hold is counted apart: it is a record not stored, not a stray line.
#pragma once

#include "kplx/record/record_columns.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kplx::record {

// Where the record begins in a line that is not one: a piece of a record whose write was cut
// short, then the next record appended to it. npos when no record begins after a piece.
size_t recordAfterTornPiece(std::string_view line);

struct LogRecord {
    RecordRow row;
    std::string text;          // the record as the log has it, without its newline
    uint64_t lineNumber = 0;   // from 1
    uint64_t lineOffset = 0;   // where its line begins in the file
    uint64_t endOffset = 0;    // just past its newline
};

struct SkippedLine {
    uint64_t lineNumber = 0;
    std::string why;
    std::string id;   // a record's, when it has one the table cannot take
};

struct LogCounts {
    uint64_t records = 0;
    uint64_t torn = 0;      // pieces of lines whose write was cut short
    uint64_t invalid = 0;   // lines that are not records of schema 1
    uint64_t unstorable = 0;   // records of schema 1 that the table cannot hold (a field too long...)
    std::vector<SkippedLine> skipped;   // the first few, with reasons
};

class LogReader {
public:
    // Lines longer than this are not records kplx wrote; they are skipped without being held.
    static constexpr size_t kLongestLine = size_t{1} << 20;
    static constexpr size_t kSkippedKept = 20;   // the first skipped lines, with reasons

    LogReader() = default;
    ~LogReader();
    LogReader(const LogReader &) = delete;
    LogReader &operator=(const LogReader &) = delete;

    // False, with `error`, when `path` is not a regular file that can be read.
    bool open(const std::string &path, std::string &error);
    // The file's size now; false if the system will not tell.
    bool size(uint64_t &bytes) const;
    // Reads on from `offset` (the beginning of a line), counting lines from `lineNumber`.
    bool seek(uint64_t offset, uint64_t lineNumber, std::string &error);
    // With `untilOffset`, reading stops there (the file's end as it was seen earlier); with
    // `waitForNewline`, a last line without its newline is left alone: its writer may not have
    // finished it. Without, it is a torn line.
    void stopAt(uint64_t untilOffset, bool waitForNewline);

    // The next record, skipping and counting what is not one. False at the end, or when the
    // file cannot be read (readError() says why).
    bool next(LogRecord &record);

    uint64_t offset() const { return offset_; }        // just past the last line taken
    uint64_t lineNumber() const { return lineNumber_; }   // of the last line taken
    const LogCounts &counts() const { return counts_; }
    void setCounts(const LogCounts &counts) { counts_ = counts; }
    const std::string &readError() const { return readError_; }

private:
    enum class LineEnd { newline, endOfFile, limit };
    bool nextLine(std::string &line, uint64_t &begin, LineEnd &end, bool &tooLong);
    bool fill();
    enum class Skip { torn, invalid, unstorable };
    void skip(uint64_t lineNumber, std::string why, Skip kind, std::string id = "");

    std::FILE *file_ = nullptr;
    std::string path_;
    std::vector<char> buffer_;
    size_t bufferBegin_ = 0;
    size_t bufferEnd_ = 0;
    uint64_t bufferOffset_ = 0;   // the file offset of buffer_[bufferBegin_]
    bool eof_ = false;
    uint64_t offset_ = 0;
    uint64_t lineNumber_ = 0;
    uint64_t until_ = UINT64_MAX;
    bool waitForNewline_ = false;
    LogCounts counts_;
    std::string readError_;
};

}  // namespace kplx::record
