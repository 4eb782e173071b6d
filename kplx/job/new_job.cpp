// Writes the job file that kplx job init makes, every key with its comment.
#include "kplx/job/new_job.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace kplx::job {

namespace {

// A location as numbers to compare: sysfs's bus and ports, or (after all of them) D2XX's ID.
std::vector<unsigned long long> orderKey(const std::string &location)
{
    // D2XX IDs start with 1 and sysfs names with 0, so every ID comes after every sysfs name; the
    // hex digits are compared as a number.
    if (location.rfind("0x", 0) == 0)
        return {1, std::strtoull(location.c_str() + 2, nullptr, 16)};
    std::vector<unsigned long long> key{0};
    unsigned long long n = 0;
    // Each run of digits becomes one number and any other character ends it, so "1-2.10" gives
    // {0,1,2,10} and comes after "1-2.9" ({0,1,2,9}), where string order would put it first.
    for (char c : location) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + static_cast<unsigned long long>(c - '0');
        } else {
            key.push_back(n);
            n = 0;
        }
    }
    key.push_back(n);
    return key;
}

}  // namespace

bool locationBefore(const std::string &a, const std::string &b)
{
    const auto ka = orderKey(a), kb = orderKey(b);
    // Locations with equal numbers, such as "1-02" and "1-2", fall back to string order, so two
    // different locations are never equal.
    return ka != kb ? ka < kb : a < b;
}

std::vector<std::string> slotNames(const std::vector<AttachedMeter> &meters)
{
    // Indices are sorted rather than the meters, so that each name lands at its meter's position:
    // locations "1-2.10" and "1-2.9" get {"S2", "S1"}.
    std::vector<size_t> order(meters.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return locationBefore(meters[x].location, meters[y].location); });
    std::vector<std::string> names(meters.size());
    for (size_t rank = 0; rank < order.size(); ++rank)
        names[order[rank]] = "S" + std::to_string(rank + 1);
    return names;
}

std::string tomlString(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        // Quotes and backslashes are escaped with a backslash.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string newJobText(const NewJob &job)
{
    std::string t;
    t += "# A kplx job: what this station may load, and where.\n"
         "# Check it with `kplx job check JOB.toml`; load with `kplx load --job JOB.toml` (with --watch\n"
         "# for a station). An option the job sets may not be given on the command line too.\n\n";
    t += "# The work order or lot: written into every record of a load under this job.\n";
    t += "job = " + tomlString(job.name) + "\n\n";
    t += "# The file to load, relative to this job file's folder.\n";
    t += "file = " + tomlString(job.file) + "\n\n";
    t += "# The SHA-256 of the " + std::to_string(job.databaseBytes) +
         "-byte database the file carries, as `kplx info` shows it and the log\n"
         "# records it (databaseSha256). A file whose database differs is refused before any meter is opened.\n";
    // The hash goes into the file without tomlString.
    t += "sha256 = \"" + job.sha256 + "\"\n\n";
    t += "# true: the file is the database itself; false: a packed utility, the database at its end.\n";
    t += std::string("raw = ") + (job.raw ? "true" : "false") + "\n\n";
    // Optional settings are written commented out, so their defaults apply until someone
    // uncomments them; reload alone is written out, as "allow".
    t += "# The station's name in every record (default: the host name).\n"
         "# station = \"line-3\"\n\n";
    t += "# The bridge's latency timer during a transfer, 1 to 255 ms (default 2).\n"
         "# latency = 2\n\n";
    t += "# Start a failed transfer again from DATABASE up to this many more times (default 0).\n"
         "# retries = 1\n\n";
    t += "# Patterns the meter's answer to \"VERSION\" must match, else it is reported wrong-version and\n"
         "# nothing is sent: * any text, ? one character, [abc] or [a-z] one of those (default: any answer).\n"
         "# meter-versions = [\"KPLX Meter V2.*\"]\n\n";
    t += "# Stop after this many ok loads of this job, counted from the log (and the database, if any).\n"
         "# quota = 500\n\n";
    t += "# \"allow\": a meter may be loaded again. \"refuse\": a meter with an ok record of this job and\n"
         "# database is reported already-loaded and not loaded.\n";
    t += "reload = \"allow\"\n\n";
    t += "# Where meters may be loaded: a USB socket's location, as `kplx list` shows it (\"1-2.3\" on\n"
         "# Linux, \"0x1231\" through D2XX), = its slot's name in every record. A meter at any other port\n"
         "# is reported once as ignored. Without [slots], a meter at any port is loaded.\n";
    // With no meters attached, the reason and an example stay commented out, so the job loads at
    // any port.
    if (job.meters.empty()) {
        t += "# " + job.noSlotsBecause + "\n";
        t += "# [slots]\n# \"1-2.1\" = \"S1\"\n";
        return t;
    }
    t += "[slots]\n";
    const std::vector<std::string> names = slotNames(job.meters);
    // The same order slotNames numbers in, so the lines come out S1, S2, ... in turn.
    std::vector<size_t> order(job.meters.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return locationBefore(job.meters[x].location, job.meters[y].location); });
    for (size_t i : order) {
        const AttachedMeter &m = job.meters[i];
        std::string line = tomlString(m.location) + " = " + tomlString(names[i]);
        if (!m.serial.empty())
            line += std::string(std::max<size_t>(1, 22 - std::min<size_t>(line.size(), 21)), ' ') + "# " + m.serial +
                    " when this job was written";
        t += line + "\n";
    }
    return t;
}

}  // namespace kplx::job
