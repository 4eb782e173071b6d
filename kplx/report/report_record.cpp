// What kplx report reads of a load record.
#include "kplx/report/report_record.h"

namespace kplx::report {

// The parser sets only the fields a line has, so each record starts from these defaults; seconds
// -1 means unknown.
void ReportRecord::clear()
{
    timeMs = 0;
    id.clear();
    station.clear();
    job.clear();
    slot.clear();
    serial.clear();
    result.clear();
    hasStation = hasJob = hasSlot = hasSerial = false;
    attempts = 0;
    seconds = -1;
    dryRun = false;
}

bool isRefusal(const std::string &result) { return result == kResultAlreadyLoaded || result == kResultQuotaReached; }

Kind kindOf(const ReportRecord &r)
{
    // Order matters: a dry-run not-a-meter counts as dryRun, and a refusal with no serial counts
    // as noSerial.
    if (r.dryRun || r.result == kResultWouldLoad)
        return Kind::dryRun;
    if (r.result == kResultNotAMeter)
        return Kind::notMeter;
    if (r.result == kResultIgnored)
        return Kind::ignored;
    if (!r.hasSerial)
        return Kind::noSerial;
    if (isRefusal(r.result))
        return Kind::refusal;
    return Kind::load;
}

}  // namespace kplx::report
