// Reads a log's records back, a piece at a time, counting lines it cannot use.
#include "kplx/record/log_reader.h"
#include "kplx/platform/wide_path.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

namespace kplx::record {

namespace {

// Each read asks for at most the free room behind the unread bytes. The buffer starts at this size
// and only fill() grows it, by doubling.
constexpr size_t kChunk = 64 * 1024;
// Every record kplx writes begins so (its keys in RECORD.md's order, written without spaces).
constexpr char kRecordStart[] = "{\"schema\":";

// Checks the open handle, not the path, so the answer is about the file actually opened, even if
// the path now names something else.
bool isRegularFile(std::FILE *f)
{
#if defined(_WIN32)
    struct _stat64 st;
    return _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

int seekTo(std::FILE *f, uint64_t offset)
{
#if defined(_WIN32)
    return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET);
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET);
#endif
}

}  // namespace

// rfind takes the last record start in the line, so only the final record is recovered. A match at
// 0 means the line itself begins as a record, with no torn piece ahead of it, so the result is
// npos. No match is npos already. Example: a 37-byte piece followed by a record start gives 37.
size_t recordAfterTornPiece(std::string_view line)
{
    const size_t at = line.rfind(kRecordStart);
    return at == 0 ? std::string_view::npos : at;
}

LogReader::~LogReader()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool LogReader::open(const std::string &path, std::string &error)
{
    // Kept for the messages that seek() and fill() write later.
    path_ = path;
#if !defined(_WIN32)
    // Checked before opening too: opening a FIFO for reading would wait for a writer.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return false;
    }
#endif
    file_ = platform::openFile(path, "rb");
    if (file_ == nullptr) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Checked again on the opened handle, which covers Windows, where the stat above is not made,
    // and a path that changed between the two calls.
    if (!isRegularFile(file_)) {
        error = path + " is not a regular file";
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    // Sized only after a successful open. fill() reads into the room behind bufferEnd_, so the
    // buffer must not be empty when reading starts.
    buffer_.resize(kChunk);
    return true;
}

bool LogReader::size(uint64_t &bytes) const
{
    if (file_ == nullptr)
        return false;
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(_fileno(file_), &st) != 0)
        return false;
#else
    struct stat st;
    if (fstat(fileno(file_), &st) != 0)
        return false;
#endif
    // Taken from the open handle, so a log that grew since open() reports its length now. Callers
    // can pass it to stopAt() to fix an end.
    bytes = static_cast<uint64_t>(st.st_size);
    return true;
}

bool LogReader::seek(uint64_t offset, uint64_t lineNumber, std::string &error)
{
    if (file_ == nullptr || seekTo(file_, offset) != 0) {
        error = "cannot read " + path_ + " from byte " + std::to_string(offset);
        return false;
    }
    // Drops whatever was buffered for the old position and clears eof_. A seek to offset() after
    // the writer appended therefore reads on from just past the last line taken.
    bufferBegin_ = bufferEnd_ = 0;
    bufferOffset_ = offset_ = offset;
    lineNumber_ = lineNumber;
    eof_ = false;
    return true;
}

void LogReader::stopAt(uint64_t untilOffset, bool waitForNewline)
{
    // UINT64_MAX, the default, means no limit.
    until_ = untilOffset;
    waitForNewline_ = waitForNewline;
}

bool LogReader::fill()
{
    if (eof_)
        return false;
    // Everything buffered was consumed, so filling starts again at the front instead of moving
    // bytes.
    if (bufferBegin_ == bufferEnd_) {
        bufferBegin_ = bufferEnd_ = 0;
    }
    if (bufferEnd_ == buffer_.size()) {
        // Keep the unread part, make room behind it.
        std::memmove(buffer_.data(), buffer_.data() + bufferBegin_, bufferEnd_ - bufferBegin_);
        bufferEnd_ -= bufferBegin_;
        bufferBegin_ = 0;
        // Doubles only when the unread bytes fill the whole buffer, so nothing unread is
        // overwritten.
        if (bufferEnd_ == buffer_.size())
            buffer_.resize(buffer_.size() * 2);
    }
    // The file offset just past the last byte buffered. Example: bufferOffset_ 1000 with 200
    // unread bytes gives 1200. With until_ 1250, at most 50 more bytes are asked for, so bytes
    // appended after the end was fixed are never read.
    uint64_t fileEnd = bufferOffset_ + (bufferEnd_ - bufferBegin_);
    size_t want = buffer_.size() - bufferEnd_;
    if (until_ != UINT64_MAX) {
        if (fileEnd >= until_) {
            eof_ = true;
            return false;
        }
        want = static_cast<size_t>(std::min<uint64_t>(want, until_ - fileEnd));
    }
    size_t got = std::fread(buffer_.data() + bufferEnd_, 1, want, file_);
    // A zero read is the end or an error. Either way eof_ stays set until seek(), and only a
    // stream error sets readError_.
    if (got == 0) {
        if (std::ferror(file_))
            readError_ = "cannot read " + path_ + ": " + std::strerror(errno);
        eof_ = true;
        return false;
    }
    bufferEnd_ += got;
    return true;
}

// The next line's bytes (without its newline; beyond kLongestLine only counted), where it
// begins, and how it ended. False when nothing is left.
bool LogReader::nextLine(std::string &line, uint64_t &begin, LineEnd &end, bool &tooLong)
{
    line.clear();
    tooLong = false;
    // The previous call stopped just past a newline, so the first unread byte is where this line
    // begins.
    begin = bufferOffset_;
    bool any = false;
    for (;;) {
        // `any` is false only when nothing at all was left. A last line without a newline returns
        // true with endOfFile.
        if (bufferBegin_ == bufferEnd_ && !fill()) {
            end = LineEnd::endOfFile;
            return any;
        }
        any = true;
        const char *from = buffer_.data() + bufferBegin_;
        const size_t available = bufferEnd_ - bufferBegin_;
        const void *newline = std::memchr(from, '\n', available);
        const size_t take = newline ? static_cast<size_t>(static_cast<const char *>(newline) - from) : available;
        // Once the line would pass kLongestLine, its bytes are dropped and tooLong stays set. The
        // rest of the line is still consumed, chunk by chunk, without being held.
        if (!tooLong && line.size() + take <= kLongestLine)
            line.append(from, take);
        else
            tooLong = true, line.clear();
        // The newline is consumed too, so bufferOffset_ ends just past it.
        const size_t consumed = take + (newline ? 1 : 0);
        bufferBegin_ += consumed;
        bufferOffset_ += consumed;
        if (newline) {
            end = LineEnd::newline;
            return true;
        }
    }
}

void LogReader::skip(uint64_t lineNumber, std::string why, Skip kind, std::string id)
{
    (kind == Skip::torn ? counts_.torn : kind == Skip::invalid ? counts_.invalid : counts_.unstorable) += 1;
    // The counts above keep growing, but only the first kSkippedKept lines keep their reasons.
    if (counts_.skipped.size() < kSkippedKept)
        counts_.skipped.push_back(SkippedLine{lineNumber, std::move(why), std::move(id)});
}

bool LogReader::next(LogRecord &record)
{
    if (file_ == nullptr)
        return false;
    std::string line;
    for (;;) {
        uint64_t begin = 0;
        LineEnd end = LineEnd::newline;
        bool tooLong = false;
        if (!nextLine(line, begin, end, tooLong))
            return false;
        // Returns before lineNumber_ and offset_ move, so offset() still points at this line's
        // beginning. The bytes already buffered are dropped by the seek that resumes reading.
        if (end == LineEnd::endOfFile && waitForNewline_) {
            // Not finished yet, perhaps: left for a later reading, which starts at offset().
            return false;
        }
        // Blank and skipped lines are numbered too, so numbers match the file's lines.
        const uint64_t number = ++lineNumber_;
        offset_ = bufferOffset_;
        if (end == LineEnd::endOfFile) {
            skip(number, "torn: the log ends without finishing it", Skip::torn);
            continue;
        }
        if (tooLong) {
            skip(number, "longer than " + std::to_string(kLongestLine) + " bytes", Skip::invalid);
            continue;
        }
        if (line.empty() || line == "\r")
            continue;   // a blank line holds nothing to lose
        std::string why;
        // Cleared first, so a failed parse shows this line's id, if any, and not the previous
        // record's.
        record.row.id.clear();
        if (rowFromRecord(line, record.row, why)) {
            record.text = line;
            record.lineOffset = begin;
        } else {
            // A piece of a record whose write was cut short, then the next record after it.
            const std::string id = record.row.id;   // set when the line has one
            const size_t at = recordAfterTornPiece(line);
            std::string ignored;
            // The part after the torn piece is parsed, and its own problem is ignored. If that
            // also fails, the whole line's problem is recorded: unstorable when the line had an
            // id, invalid otherwise.
            if (at == std::string::npos || !rowFromRecord(std::string_view(line).substr(at), record.row, ignored)) {
                if (id.empty())
                    skip(number, why, Skip::invalid);
                else
                    skip(number, why, Skip::unstorable, id);
                continue;
            }
            skip(number, "torn: " + std::to_string(at) + " bytes before a record", Skip::torn);
            record.text = line.substr(at);
            // The record's offset points inside the line, just past the torn piece.
            record.lineOffset = begin + at;
        }
        // Strips the CR of a CRLF line end. The blank-line test above already dropped a line that
        // is only CR.
        while (!record.text.empty() && record.text.back() == '\r')
            record.text.pop_back();
        record.lineNumber = number;
        record.endOffset = offset_;
        ++counts_.records;
        return true;
    }
}

}  // namespace kplx::record
