// The file beside the log that says how far the database has it.
#include "kplx/record/send_cursor.h"

#include "kplx/platform/wide_path.h"
#include "kplx/record/log_reader.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kplx::record {

namespace {

using json = nlohmann::ordered_json;

// The process id gives each writer its own temporary file name when several processes share one
// log.
unsigned long processId()
{
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// On Windows, MOVEFILE_REPLACE_EXISTING lets the move replace an existing cursor. POSIX rename
// replaces the target by itself.
bool replaceFile(const std::string &from, const std::string &to)
{
#if defined(_WIN32)
    return MoveFileExW(platform::widePath(from).c_str(), platform::widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Failure is ignored; this only tidies away a temporary file.
void removeFile(const std::string &path)
{
#if defined(_WIN32)
    DeleteFileW(platform::widePath(path).c_str());
#else
    std::remove(path.c_str());
#endif
}

}  // namespace

// For example, "station.log" gives "station.log.db-cursor".
std::string cursorPath(const std::string &logPath) { return logPath + ".db-cursor"; }

bool readCursor(const std::string &path, SendCursor &cursor)
{
    std::FILE *in = platform::openFile(path, "rb");
    if (in == nullptr)
        return false;
    std::string text;
    char buffer[512];
    // Reads the whole file in 512-byte chunks until fread returns 0.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        text.append(buffer, n);
    std::fclose(in);
    // A torn or empty file parses, without throwing, to a value that is not an object, and is
    // refused.
    json j = json::parse(text, nullptr, false);
    if (!j.is_object())
        return false;
    const auto number = [&](const char *key, uint64_t &to) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number_unsigned())
            return false;
        to = it->get<uint64_t>();
        return true;
    };
    const auto text_ = [&](const char *key, std::string &to) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string())
            return false;
        to = it->get<std::string>();
        return true;
    };
    // All five fields must be present with their types, the offsets and line number as unsigned
    // integers. The record must also span at least one byte and have line number 1 or more. On
    // false, `cursor` may be partly filled.
    return text_("database", cursor.database) && number("lineOffset", cursor.lineOffset) &&
           number("endOffset", cursor.endOffset) && number("lineNumber", cursor.lineNumber) && text_("id", cursor.id) &&
           cursor.lineOffset < cursor.endOffset && cursor.lineNumber > 0;
}

bool writeCursor(const std::string &path, const SendCursor &c, std::string &error)
{
    json j{{"database", c.database},
           {"lineOffset", c.lineOffset},
           {"endOffset", c.endOffset},
           {"lineNumber", c.lineNumber},
           {"id", c.id}};
    // The cursor is written to a temporary beside the target and renamed over it, so a reader
    // finds either the old cursor or the new one whole.
    const std::string temporary = path + ".tmp" + std::to_string(processId());
    const std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::FILE *out = platform::openFile(temporary, "wb");
    const bool written = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose is checked as well, because buffered bytes may fail only there. The temporary is
    // removed on any failure.
    if (out == nullptr || std::fclose(out) != 0 || !written) {
        error = "cannot write " + temporary;
        removeFile(temporary);
        return false;
    }
    if (!replaceFile(temporary, path)) {
        error = "cannot rename " + temporary + " to " + path;
        removeFile(temporary);
        return false;
    }
    return true;
}

ResumePoint resumePoint(const std::string &logPath, const std::string &databaseKey)
{
    ResumePoint from;
    SendCursor c;
    if (!readCursor(cursorPath(logPath), c))
        return from;
    if (c.database != databaseKey) {
        from.why = "the cursor is for another database";
        return from;
    }
    LogReader reader;
    std::string error;
    LogRecord r;
    // Seeks to the start of the cursor's record with lineNumber - 1 lines counted before it, so
    // the record read next is numbered lineNumber.
    if (!reader.open(logPath, error) || !reader.seek(c.lineOffset, c.lineNumber - 1, error)) {
        from.why = error;
        return from;
    }
    reader.stopAt(c.endOffset, true);
    // The record found there must have the cursor's id and begin and end at its offsets. Any
    // difference sends reading back to the beginning of the log.
    if (!reader.next(r) || r.row.id != c.id || r.endOffset != c.endOffset || r.lineOffset != c.lineOffset) {
        from.why = "the log has changed: the cursor's record is not where it was";
        return from;
    }
    // Reading resumes just past the checked record, with lines counted from its number.
    from.offset = c.endOffset;
    from.lineNumber = c.lineNumber;
    from.fromCursor = true;
    return from;
}

}  // namespace kplx::record
