// How a meter's result and a stop are said in one line: the same words on the terminal, in the
// station's lines and in the summary.
#pragma once

#include "kplx/common/meter_report.h"
#include "kplx/output/progress.h"

#include <string>

namespace kplx {

// "KP000001: loaded 70085 bytes in 548 blocks, 7.7 s", naming earlier attempts; with the
// location, "KP000001 at 1-2.3: ...".
std::string resultLine(const MeterReport &report, bool withLocation = false);

// ", after 2 attempts (attempt 1: ...)", naming each attempt before the last, whose outcome
// the report's message tells; "" for a load that needed one.
std::string earlierAttempts(const MeterReport &report);

// Says once that a stop was asked for (and how long finishing can take), and once that the
// wait is being given up.
class StopNotices {
public:
    void tell(ProgressDisplay &display);

private:
    bool toldStopping_ = false, toldAbandoning_ = false;
};

}  // namespace kplx
