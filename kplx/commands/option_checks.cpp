// Whole numbers and seconds in a range, with messages that say the range as a person would.
#include "kplx/commands/option_checks.h"

#include <cstdio>
#include <cstdlib>

namespace kplx {

namespace {

// %g gives the shortest plain form, so 0.1 prints as "0.1" and 86400 as "86400", as a person would
// write them.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

CLI::Validator wholeNumber(unsigned lowest, unsigned highest)
{
    const std::string range = "takes a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
    return CLI::Validator(
        [=](std::string &value) -> std::string {
            char *end = nullptr;
            // For empty text or a leading '-', strtoul is skipped and end stays null, so the value
            // is rejected. This matters because strtoul would otherwise turn "-1" into a large
            // positive number.
            const unsigned long n = value.empty() || value[0] == '-' ? 0 : std::strtoul(value.c_str(), &end, 10);
            // *end != '\0' rejects trailing text such as "3x". With wholeNumber(1, 8), "9" gives
            // "takes a whole number from 1 to 8, not 9".
            if (end == nullptr || *end != '\0' || n < lowest || n > highest)
                return range + ", not " + (value.empty() ? std::string("nothing") : value);
            return "";
        },
        "", "whole number");
}

CLI::Validator seconds(double lowest, double highest)
{
    const std::string range = "takes seconds from " + number(lowest) + " to " + number(highest);
    return CLI::Validator(
        [=](std::string &value) -> std::string {
            char *end = nullptr;
            const double s = value.empty() ? 0 : std::strtod(value.c_str(), &end);
            // The range test is written as a negation so that NaN, which fails every comparison,
            // is rejected too.
            if (end == nullptr || *end != '\0' || !(s >= lowest && s <= highest))
                return range + ", not " + (value.empty() ? std::string("nothing") : value);
            return "";
        },
        "", "seconds");
}

CLI::Validator oneOf(const std::vector<std::string> &words)
{
    std::string list;
    // {"job", "day", "hour"} becomes "job, day or hour"; a single word stands alone.
    for (size_t i = 0; i < words.size(); ++i)
        list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return CLI::Validator(
        [=](std::string &value) -> std::string {
            for (const std::string &w : words)
                if (value == w)
                    return "";
            return "takes " + list + ", not " + (value.empty() ? std::string("nothing") : value);
        },
        "", "one of");
}

}  // namespace kplx
