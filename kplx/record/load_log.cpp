// A meter's record, one JSON line appended and synced to the --log file.
#include "kplx/record/load_log.h"

namespace kplx {

std::string logLine(const Record &record)
{
    // Device text in the record is in the shown form already: valid UTF-8 throughout.
    return record.dump(-1, ' ', false, Record::error_handler_t::replace) + "\n";
}

bool LoadLog::open(const std::string &path, std::string &error)
{
    return file_.open(path, error);
}

bool LoadLog::write(const Record &record, std::string &error)
{
    return file_.append(logLine(record), error);
}

}  // namespace kplx
