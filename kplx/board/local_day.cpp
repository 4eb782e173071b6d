// Local midnights through the C library's time zone, which knows the daylight-saving days
// (23 or 25 hours long).
#include "kplx/board/local_day.h"

#include <ctime>

namespace kplx::board {

namespace {

std::tm localTime(std::time_t t)
{
    std::tm out{};
#if defined(_WIN32)
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

// Midnight of `day` (its date; the time is ignored), `plusDays` later, in UTC ms.
int64_t midnightMs(std::tm day, int plusDays)
{
    day.tm_mday += plusDays;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;   // as the zone has it on that date
    return static_cast<int64_t>(std::mktime(&day)) * 1000;
}

}  // namespace

report::Window localDay(int64_t nowMs)
{
    const std::tm today = localTime(static_cast<std::time_t>(nowMs / 1000));
    report::Window day;
    day.hasSince = day.hasUntil = true;
    day.sinceMs = midnightMs(today, 0);
    day.untilMs = midnightMs(today, 1);
    return day;
}

}  // namespace kplx::board
