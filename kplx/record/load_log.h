// --log FILE: a line of JSON per meter per run (JSON Lines), appended with one write and
// synced, so that several kplx processes can share one file and every load is on record before
// kplx goes on. Each line is the meter's record (common/meter_record.h), the same object the
// --json report and the events carry.
#pragma once

#include "kplx/common/meter_record.h"
#include "kplx/platform/append_file.h"

#include <string>

namespace kplx {

// One line, newline included.
std::string logLine(const Record &record);

class LoadLog {
public:
    // False, with `error`, when the file cannot be opened for appending: kplx then loads nothing.
    bool open(const std::string &path, std::string &error);
    bool isOpen() const { return file_.isOpen(); }
    bool write(const Record &record, std::string &error);

private:
    platform::AppendFile file_;
};

}  // namespace kplx
