// Times in a report: a record's `time` (2026-12-13T12:34:56.789Z), --since and --until, and the
// day and hour a record falls in. All UTC; pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kplx::report {

constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kDayMs = 24 * kHourMs;

// A record's time: YYYY-MM-DDTHH:MM:SS, an optional fraction of a second, Z.
bool parseRecordTime(std::string_view text, int64_t &ms);

// --since and --until: a date (2026-12-13: its midnight) or a date and time to the hour, minute,
// second or millisecond (2026-12-13T06, T06:30, T06:30:15, T06:30:15.250; a space for T too), an
// optional Z. False, with `problem`, for anything else (an offset from UTC among them).
bool parseUserTime(std::string_view text, int64_t &ms, std::string &problem);

int64_t floorTo(int64_t ms, int64_t unit);
std::string isoTime(int64_t ms);     // 2026-12-13T12:34:56.789Z
std::string dayText(int64_t ms);     // 2026-12-13
std::string hourText(int64_t ms);    // 2026-12-13T12
std::string minuteText(int64_t ms);  // 2026-12-13 12:34

}  // namespace kplx::report
