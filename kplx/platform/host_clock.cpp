// The machine's name and the time in UTC, for the load log.
#include "kplx/platform/host_clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kplx::platform {

std::string hostName()
{
#if defined(_WIN32)
    char name[256] = {};
    // GetComputerNameExA reads size as the buffer's capacity and, on success, writes the name's
    // length back into it.
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size))
        return "";
    return name;
#else
    char name[256] = {};
    // Passing one byte less than the buffer keeps its last zero as a terminator even where a
    // cut-off name is left unterminated.
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
#endif
}

std::string utcTimestamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // Only the part below a second: 1234567 ms since the epoch gives 567, printed as .567.
    const long millis = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm utc = {};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[64];
    // tm counts years from 1900 and months from 0, hence the additions; the 24 characters written
    // fit text easily.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

}  // namespace kplx::platform
