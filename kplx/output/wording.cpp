// The result line of a meter, its earlier attempts, and what a stop says while meters load.
#include "kplx/output/wording.h"

#include "core/replies.h"
#include "core/steps.h"
#include "kplx/common/device_text.h"
#include "kplx/platform/interrupt.h"

#include <cstdio>

namespace kplx {

std::string resultLine(const MeterReport &r, bool withLocation)
{
    std::string name = r.serial.empty() ? "" : shownText(r.serial);
    if (withLocation && !r.location.empty())
        name += (name.empty() ? "" : " ") + std::string("at ") + r.location;
    std::string line = (name.empty() ? "" : name + ": ") + r.message;
    if (r.outcome == Outcome::ok) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, ", %.1f s", r.seconds);
        line += seconds;
    }
    return line + earlierAttempts(r);
}

std::string earlierAttempts(const MeterReport &report)
{
    if (report.attempts.size() < 2)
        return "";
    std::string out = ", after " + std::to_string(report.attempts.size()) + " attempts (";
    for (size_t i = 0; i + 1 < report.attempts.size(); ++i)
        out += (i ? "; attempt " : "attempt ") + std::to_string(i + 1) + ": " + report.attempts[i].message;
    return out + ")";
}

namespace {

// What the first stop says, while meters are loading.
std::string stoppingLine()
{
    const std::string frame = "finishing the frame in flight (at most " +
                              std::to_string(core::ReplyWait::kMaxEmptyReads * core::kTransferReadTimeoutMs / 1000) + " s)";
    switch (platform::stopCause()) {
    case platform::StopCause::terminate: return "stopping on SIGTERM: " + frame;
    case platform::StopCause::hangup: return "stopping on SIGHUP: " + frame;
    case platform::StopCause::consoleClosed: return "stopping, the console is closing: " + frame;
    case platform::StopCause::interrupt:
    case platform::StopCause::none: break;
    }
    return "stopping: " + frame + "; press Ctrl-C again to abandon it";
}

}  // namespace

void StopNotices::tell(ProgressDisplay &display)
{
    if (!toldStopping_ && platform::interrupted()) {
        toldStopping_ = true;
        display.message("kplx: " + stoppingLine(), true);
    }
    if (!toldAbandoning_ && platform::abandoning()) {
        toldAbandoning_ = true;
        display.message("kplx: abandoning the frame in flight; putting the bridges back and closing the ports", true);
    }
}

}  // namespace kplx
