// What kplx report reads of a load record.
#include "kplx/report/report_record.h"

namespace kplx::report {

void ReportRecord::clear()
{
    timeMs = 0;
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

Kind kindOf(const ReportRecord &r)
{
    if (r.dryRun || r.result == "would-load")
        return Kind::dryRun;
    if (r.result == "not-a-meter")
        return Kind::notMeter;
    if (r.result == "ignored")
        return Kind::ignored;
    if (!r.hasSerial)
        return Kind::noSerial;
    if (r.result == "already-loaded" || r.result == "quota-reached")
        return Kind::refusal;
    return Kind::load;
}

}  // namespace kplx::report
