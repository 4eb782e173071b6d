// The log's part of a load: opened first, a record for each meter, the missing named at the end.
#include "kplx/session/log_sink.h"

#include "kplx/common/device_text.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"

namespace kplx {

bool LogSink::open(std::string &error)
{
    if (log_.open(path_, error))
        return true;
    error = "--log: " + error + "; nothing loaded";
    return false;
}

void LogSink::kept(const MeterReport &report, const Record &record)
{
    std::string error;
    tookLast_ = !log_.isOpen() || log_.write(record, error);
    if (tookLast_)
        return;
    if (missing_.empty())
        console::complain("--log: " + error);
    missing_.push_back(report.meter());
}

// A run that failed in its opening says why in its error; only a run that tried its meters
// answers for their records.
void LogSink::closing(RunEnd &end)
{
    if (!end.metersTried)
        return;
    end.recordsMissing = missing_;
    if (!missing_.empty())
        end.exitCode = kExitFile;
}

void LogSink::ended(const RunEnd &end)
{
    if (!end.metersTried || missing_.empty())
        return;
    std::string names;
    for (const MeterIdentity &m : missing_) {
        std::string name = m.serial.empty() ? "a device without a serial number" : shownText(m.serial);
        names += (names.empty() ? "" : ", ") + name + (m.location.empty() ? "" : " at " + m.location);
    }
    const size_t n = missing_.size();
    console::complain("--log: " + std::to_string(n) + (n == 1 ? " record is" : " records are") + " missing from " + path_ +
                      ", so " + (n == 1 ? "this load is" : "these loads are") + " not on record: " + names);
}

}  // namespace kplx
