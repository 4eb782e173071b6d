// Records for a report from --log files, read a piece at a time and merged by time.
#include "kplx/report/log_source.h"

#include "kplx/common/record_fields.h"
#include "kplx/record/log_reader.h"
#include "kplx/report/utc_time.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kplx::report {

namespace {

using LogJson = nlohmann::json;

// The fields a report reads, keyed as the record's table keys them; a record's other fields
// are only skipped.
struct FieldRead {
    std::string_view key;
    RecordField field;
};

constexpr FieldRead readAs(RecordField f) { return FieldRead{fieldInfo(f).key, f}; }

constexpr FieldRead kFieldsRead[] = {
    readAs(RecordField::id),      readAs(RecordField::schema),  readAs(RecordField::time),     readAs(RecordField::station),
    readAs(RecordField::job),     readAs(RecordField::slot),    readAs(RecordField::serial),   readAs(RecordField::result),
    readAs(RecordField::attempts), readAs(RecordField::seconds), readAs(RecordField::dryRun),
};

using Field = std::optional<RecordField>;   // none: a field the report does not read

// Called for every key of every record: the length tells most keys apart before any compare.
Field fieldNamed(const std::string &key)
{
    for (const FieldRead &f : kFieldsRead)
        if (key.size() == f.key.size() && key == f.key)
            return f.field;
    return std::nullopt;
}

// A null the report takes as unknown: where the record's table allows one, and a station or
// seconds of null, which the report has always read as unknown.
bool nullTaken(RecordField f)
{
    return fieldInfo(f).nullable || f == RecordField::station || f == RecordField::seconds;
}

// Takes the fields a report needs from the line's top-level object as the parser meets them,
// building nothing else: most of a record (messages, attempts' details) is only skipped.
class Sax {
public:
    explicit Sax(ReportRecord &r) : r_(r) {}

    bool null() { return scalar(Kind::null); }
    bool boolean(bool b)
    {
        if (atTop() && field_ == RecordField::dryRun) {
            r_.dryRun = b;
            return true;
        }
        return scalar(Kind::boolean);
    }
    bool number_integer(LogJson::number_integer_t n) { return number(static_cast<double>(n), true); }
    bool number_unsigned(LogJson::number_unsigned_t n) { return number(static_cast<double>(n), true); }
    bool number_float(LogJson::number_float_t n, const std::string &) { return number(n, false); }
    bool string(std::string &s)
    {
        if (!atTop() || !field_)
            return true;
        switch (*field_) {
        case RecordField::id: r_.id = s; return true;
        case RecordField::time:
            hasTime_ = parseRecordTime(s, r_.timeMs);
            return hasTime_ || fail("time is not a UTC time such as 2026-12-13T12:34:56.789Z");
        case RecordField::station: r_.station = s, r_.hasStation = true; return true;
        case RecordField::job: r_.job = s, r_.hasJob = true; return true;
        case RecordField::slot: r_.slot = s, r_.hasSlot = true; return true;
        case RecordField::serial: r_.serial = s, r_.hasSerial = true; return true;
        case RecordField::result: r_.result = s, hasResult_ = !s.empty(); return true;
        default: return scalar(Kind::text);
        }
    }
    bool binary(LogJson::binary_t &) { return true; }
    bool start_object(std::size_t)
    {
        if (depth_ == 0) {
            ++depth_;
            return true;
        }
        if (depth_ == 2 && inAttempts_)
            ++r_.attempts;
        if (!scalarOk(Kind::container))
            return false;
        ++depth_;
        return true;
    }
    bool end_object()
    {
        --depth_;
        return true;
    }
    bool start_array(std::size_t)
    {
        if (depth_ == 0)
            return fail("not a JSON object");
        if (depth_ == 1 && field_ == RecordField::attempts)
            inAttempts_ = true;
        else if (!scalarOk(Kind::container))
            return false;
        ++depth_;
        return true;
    }
    bool end_array()
    {
        if (--depth_ == 1)
            inAttempts_ = false;
        return true;
    }
    bool key(std::string &k)
    {
        if (depth_ == 1)
            field_ = fieldNamed(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        if (why_.empty())
            why_ = "not JSON";
        return false;
    }

    // Whether the record has what every record has; `why` when not.
    bool complete()
    {
        if (!why_.empty())
            return false;
        if (!hasTime_)
            return fail("it has no time");
        if (!hasResult_)
            return fail("it has no result");
        return true;
    }
    const std::string &why() const { return why_; }

private:
    enum class Kind { null, boolean, number, text, container };

    bool atTop() const { return depth_ == 1; }
    bool fail(const std::string &why)
    {
        if (why_.empty())
            why_ = why;
        return false;
    }

    // A value of `kind` for the current field, when it is at the top: each field takes only
    // its own type (null too where a record may say "unknown").
    bool scalarOk(Kind kind)
    {
        // An id of another type is no id: such a record is only never taken for another's copy.
        if (!atTop() || !field_ || *field_ == RecordField::id)
            return true;
        if (kind == Kind::null && nullTaken(*field_))
            return true;
        return fail(std::string(fieldInfo(*field_).key) + " has a value of the wrong type");
    }
    bool scalar(Kind kind)
    {
        if (depth_ == 0)
            return fail("not a JSON object");
        if (atTop() && field_ == RecordField::station && kind == Kind::null)
            r_.hasStation = false;
        return scalarOk(kind);
    }
    bool number(double n, bool whole)
    {
        if (!atTop())
            return depth_ > 0 || fail("not a JSON object");
        if (field_ == RecordField::seconds) {
            r_.seconds = n;
            return true;
        }
        if (field_ == RecordField::schema) {
            if (!whole || n != kRecordSchema)
                return fail("its schema is " + (whole ? std::to_string(static_cast<long long>(n)) : LogJson(n).dump()) +
                            "; this kplx reads schema " + std::to_string(kRecordSchema));
            return true;
        }
        return scalarOk(Kind::number);
    }

    ReportRecord &r_;
    int depth_ = 0;
    Field field_;
    bool inAttempts_ = false, hasTime_ = false, hasResult_ = false;
    std::string why_;
};

}  // namespace

bool parseRecordLine(std::string_view line, ReportRecord &record, std::string &why)
{
    record.clear();
    Sax sax(record);
    const bool parsed = LogJson::sax_parse(line.begin(), line.end(), &sax);
    if (parsed && sax.complete())
        return true;
    why = sax.why().empty() ? "not JSON" : sax.why();
    return false;
}

LogSource::LogSource(const std::string &path) : path_(path), input_(path, path)
{
    if (!input_.ok())
        error_ = input_.error();
    else
        buffer_.resize(kBufferBytes);
}

// The next line, without its end (\n or \r\n). A line longer than kMaxLineBytes comes back
// empty with tooLong_ set, its bytes dropped as they are read.
bool LogSource::nextLine(std::string_view &line)
{
    long_.clear();
    tooLong_ = false;
    bool partial = false;
    for (;;) {
        const char *from = buffer_.data() + begin_;
        const char *newline = static_cast<const char *>(std::memchr(from, '\n', end_ - begin_));
        const size_t length = newline != nullptr ? size_t(newline - from) : end_ - begin_;
        if (partial || newline == nullptr) {
            if (long_.size() + length <= kMaxLineBytes)
                long_.append(from, length);
            else
                tooLong_ = true;
        }
        if (newline != nullptr) {
            line = partial ? std::string_view(long_) : std::string_view(from, length);
            begin_ += length + 1;
            break;
        }
        partial = true;
        begin_ = end_ = 0;
        if (offset_ >= input_.size()) {
            if (long_.empty() && !tooLong_)
                return false;
            line = long_;   // the last line has no newline
            break;
        }
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), input_.size() - offset_));
        if (!input_.readAt(offset_, reinterpret_cast<uint8_t *>(buffer_.data()), chunk)) {
            error_ = input_.error();
            return false;
        }
        offset_ += chunk;
        end_ = chunk;
    }
    ++lineNumber_;
    if (tooLong_)
        line = {};
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

bool LogSource::next(ReportRecord &record)
{
    if (!error_.empty())
        return false;
    std::string_view line;
    while (nextLine(line)) {
        if (line.empty() && !tooLong_)
            continue;
        if (!tooLong_ && parseRecordLine(line, record, why_))
            return taken(record);
        // As the log reader does: a write cut short, then the next record appended to it. The
        // piece is counted; the record is not lost with it.
        const size_t at = tooLong_ ? std::string_view::npos : record::recordAfterTornPiece(line);
        std::string ignored;
        const bool recovered = at != std::string_view::npos && parseRecordLine(line.substr(at), record, ignored);
        if (recovered)
            why_ = "torn: " + std::to_string(at) + " bytes before a record";
        if (unreadable_++ == 0) {
            firstUnreadableLine_ = lineNumber_;
            firstUnreadableWhy_ = tooLong_ ? "longer than " + std::to_string(kMaxLineBytes) + " bytes" : why_;
        }
        if (recovered)
            return taken(record);
    }
    return false;
}

bool LogSource::taken(const ReportRecord &record)
{
    if (lines_ > 0 && record.timeMs < lastMs_ - kOutOfOrderMs && outOfOrderLine_ == 0)
        outOfOrderLine_ = lineNumber_;
    lastMs_ = lines_++ == 0 ? record.timeMs : std::max(lastMs_, record.timeMs);
    return true;
}

MergedRecords::MergedRecords(std::vector<RecordSource *> sources)
{
    for (RecordSource *s : sources)
        heads_.push_back(Head{s, ReportRecord{}, true});
}

bool MergedRecords::next(ReportRecord &record)
{
    if (!started_) {
        for (Head &h : heads_)
            h.live = h.source->next(h.record);
        started_ = true;
    }
    for (;;) {
        Head *earliest = nullptr;
        for (Head &h : heads_)
            if (h.live && (earliest == nullptr || h.record.timeMs < earliest->record.timeMs))
                earliest = &h;
        if (earliest == nullptr)
            return false;
        std::swap(record, earliest->record);
        earliest->live = earliest->source->next(earliest->record);
        // One log named two ways (./a.jsonl and a.jsonl), or a record copied into another log:
        // the same load, counted once.
        if (record.id.empty() || ids_.insert(record.id).second)
            return true;
    }
}

std::string MergedRecords::error() const
{
    for (const Head &h : heads_)
        if (!h.source->error().empty())
            return h.source->error();
    return "";
}

}  // namespace kplx::report
