// A job file (JOB.toml): what a station may load and where. Read into one plain value, checked
// as a whole once; `kplx load --job` and the command line fill the same load options from it,
// and a setting may come from one or the other, never both.
//
//   job = "WO-1187"                       the work order or lot, in every record
//   file = "meter.exe"                    relative to the job file's folder
//   sha256 = "708e60..."                  the database's SHA-256, as kplx info shows it
//   raw = false                           file is the database itself
//   station = "line-3"                    latency = 2        retries = 1
//   meter-versions = ["KPLX Meter V2.*"]  quota = 500        reload = "allow" | "refuse"
//   [slots]
//   "1-2.1" = "A1"                        USB location (sysfs name, or D2XX's 0x... ID) = slot
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kplx::job {

// A value and the line of the job file that sets it (0: the job does not).
template <typename T>
struct Setting {
    T value{};
    int line = 0;
    bool isSet() const { return line > 0; }
};

enum class Reload { allow, refuse };
// Where a job's quota and reload rule cannot be checked across stations (the plant database
// away): load nothing, or count this station's own log and say so in every record.
enum class Offline { failClosed, countLocally };

struct Slot {
    std::string location;   // as kplx shows it: "1-2.1", or "0x1231" (D2XX's ID, upper-case digits)
    std::string name;
    int line = 0;
};

struct JobOptions {
    std::string path;                         // the job file, as given
    Setting<std::string> job;
    Setting<std::string> file;                // as the job writes it
    std::string filePath;                     // `file` beside the job file: what is read
    Setting<std::string> sha256;              // 64 lower-case hex digits
    Setting<bool> raw;
    Setting<std::string> station;
    Setting<unsigned> latencyMs;              // 1 to 255
    Setting<unsigned> retries;                // 0 to 100
    Setting<std::vector<std::string>> meterVersions;   // patterns (see glob.h); unset: any answer
    Setting<uint64_t> quota;                  // ok loads of this job; unset: no limit
    Setting<Reload> reload;                   // allow unless set
    Setting<Offline> offline;                 // fail-closed unless set
    Setting<std::vector<Slot>> slots;         // in the file's order; unset: every port
};

struct JobRead {
    JobOptions job;
    // Each a line of its own, "JOB.toml:LINE: KEY ...", in the file's order; empty when the
    // job is good.
    std::vector<std::string> errors;
    bool ok() const { return errors.empty(); }
};

// The job in `text`; `path` names it in messages and places `file`. Pure.
JobRead parseJob(std::string_view text, const std::string &path);

// Reads the job file at `path` (a regular file of at most kMaxJobBytes) and parses it.
constexpr uint64_t kMaxJobBytes = 1 << 20;
JobRead readJob(const std::string &path);

// `file` as the job names it, placed beside the job file at `jobPath`: unchanged when it is
// absolute or the job file has no folder.
std::string besideJob(const std::string &jobPath, const std::string &file);

// The longest job or station name, in characters: each fills a column of every record.
constexpr size_t kMaxNameCharacters = 64;

// Why `text` cannot be a name every record carries, said of `key` ("station", or "--station"
// on the command line): empty, a control character, a backslash or bytes that are not UTF-8,
// a space at either end, or more than `most` characters. "" when it can.
std::string nameProblem(const std::string &key, const std::string &text, size_t most = kMaxNameCharacters);

// A USB location as kplx shows it: a D2XX location ID ("0x1231", any case, leading zeros) in
// kplx's own form ("0x1231"); a sysfs port name unchanged. "" when `text` is neither.
std::string normalLocation(std::string_view text);

}  // namespace kplx::job
