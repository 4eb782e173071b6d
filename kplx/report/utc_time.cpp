// UTC times of records, --since and --until, and the hour or day a record falls in.
#include "kplx/report/utc_time.h"

#include <cstdio>

namespace kplx::report {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Years in 400-year eras, which repeat the calendar exactly; the subtraction floors the
    // division for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1, so February's leap day comes last: March 1 gives 0 and
    // January 1 gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, which makes 1970-01-01 day 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second, milli;
};

Civil civilFrom(int64_t ms)
{
    // Floored, so a time before 1970 falls in the day before and inDay stays in 0..kDayMs - 1.
    const int64_t days = floorTo(ms, kDayMs) / kDayMs;
    const int64_t inDay = ms - days * kDayMs;
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The year of the era, with each fourth, hundredth and four-hundredth year's leap day taken
    // out.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // The March-based month back to 1..12; January and February are in the next calendar year,
    // hence the `+ (m <= 2)` below.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d, static_cast<unsigned>(inDay / kHourMs),
            static_cast<unsigned>(inDay / 60000 % 60), static_cast<unsigned>(inDay / 1000 % 60),
            static_cast<unsigned>(inDay % 1000)};
}

// Reads exactly `count` digits at `at`.
bool digits(std::string_view s, size_t &at, size_t count, unsigned &value)
{
    if (at + count > s.size())
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += count;
    return true;
}

bool literal(std::string_view s, size_t &at, char c)
{
    if (at >= s.size() || s[at] != c)
        return false;
    ++at;
    return true;
}

unsigned daysIn(int64_t year, unsigned month)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool date(std::string_view s, size_t &at, Civil &c)
{
    // Exactly four digits, so only years 0000 to 9999 parse.
    unsigned year = 0;
    if (!digits(s, at, 4, year) || !literal(s, at, '-') || !digits(s, at, 2, c.month) || !literal(s, at, '-') ||
        !digits(s, at, 2, c.day))
        return false;
    c.year = year;
    // The day is checked against its month, so 2025-02-29 is refused and 2024-02-29 taken.
    return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= daysIn(c.year, c.month);
}

// A fraction of a second after the point: its first three digits are the milliseconds.
bool fraction(std::string_view s, size_t &at, unsigned &milli)
{
    // At least one digit is needed; digits after the third add nothing once scale is 0, so ".25"
    // is 250 ms and ".7891" 789 ms, cut rather than rounded.
    const size_t start = at;
    unsigned scale = 100;
    milli = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        milli += static_cast<unsigned>(s[at] - '0') * scale;
        scale /= 10;
        ++at;
    }
    return at > start;
}

int64_t msOf(const Civil &c)
{
    return daysFromCivil(c.year, c.month, c.day) * kDayMs + int64_t{c.hour} * kHourMs + int64_t{c.minute} * 60000 +
           int64_t{c.second} * 1000 + c.milli;
}

}  // namespace

int64_t floorTo(int64_t ms, int64_t unit)
{
    // Rounds toward minus infinity: ms = -1 with unit 1000 gives q = 0 and a negative remainder,
    // so -1000.
    const int64_t q = ms / unit;
    return (ms % unit < 0 ? q - 1 : q) * unit;
}

bool parseRecordTime(std::string_view s, int64_t &ms)
{
    Civil c{};
    size_t at = 0;
    if (!date(s, at, c) || !literal(s, at, 'T') || !digits(s, at, 2, c.hour) || !literal(s, at, ':') ||
        !digits(s, at, 2, c.minute) || !literal(s, at, ':') || !digits(s, at, 2, c.second))
        return false;
    // The `++at` steps over the point; a point with no digit after it fails.
    if (at < s.size() && s[at] == '.' && !fraction(s, ++at, c.milli))
        return false;
    // Second 60 is accepted here, and msOf counts it as the next minute's first second.
    if (!literal(s, at, 'Z') || at != s.size() || c.hour > 23 || c.minute > 59 || c.second > 60)
        return false;
    ms = msOf(c);
    return true;
}

bool parseUserTime(std::string_view s, int64_t &ms, std::string &problem)
{
    Civil c{};
    size_t at = 0;
    const std::string shown(s);
    // Set before any step can fail, so every false return below carries this text unless replaced.
    problem = "'" + shown + "' is not a date (2026-12-13) or a date and time in UTC (2026-12-13T06:30)";
    if (!date(s, at, c))
        return false;
    // The time is optional, and each part after the hour only if its colon is there: T06 alone is
    // 06:00:00.
    if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
        ++at;
        if (!digits(s, at, 2, c.hour))
            return false;
        if (literal(s, at, ':')) {
            if (!digits(s, at, 2, c.minute))
                return false;
            if (literal(s, at, ':')) {
                if (!digits(s, at, 2, c.second))
                    return false;
                if (at < s.size() && s[at] == '.' && !fraction(s, ++at, c.milli))
                    return false;
            }
        }
    }
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        problem = "'" + shown + "': give the time in UTC, without an offset (kplx's records are in UTC)";
        return false;
    }
    // The Z is optional, so its result is not checked.
    literal(s, at, 'Z');
    // Unlike a record's time, a user's second stops at 59.
    if (at != s.size() || c.hour > 23 || c.minute > 59 || c.second > 59)
        return false;
    ms = msOf(c);
    // Cleared on success, so an empty problem means the time was read.
    problem.clear();
    return true;
}

std::string isoTime(int64_t ms)
{
    const Civil c = civilFrom(ms);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second, c.milli);
    return text;
}

// The first 10 and 13 characters of isoTime: the same prefixes the report's SQL groups by day and
// hour.
std::string dayText(int64_t ms) { return isoTime(ms).substr(0, 10); }
std::string hourText(int64_t ms) { return isoTime(ms).substr(0, 13); }

std::string minuteText(int64_t ms)
{
    std::string t = isoTime(ms).substr(0, 16);
    // The T between date and time becomes a space.
    t[10] = ' ';
    return t;
}

}  // namespace kplx::report
