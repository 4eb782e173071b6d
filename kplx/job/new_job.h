// The job file `kplx job init` writes: every key with a comment that says what it does, the
// file's hash, and a slot for each meter attached now. Pure: the command gathers the facts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kplx::job {

struct AttachedMeter {
    std::string location;   // as kplx shows it
    std::string serial;     // shown form; "" when it has none
};

struct NewJob {
    std::string name;             // job
    std::string file;             // as the job will hold it: relative to the job file's folder
    std::string sha256;
    bool raw = false;
    uint32_t databaseBytes = 0;
    std::vector<AttachedMeter> meters;   // any order; each becomes a slot
    std::string noSlotsBecause;          // why there are no meters to make slots of ("" if none)
};

// Whether location `a` comes before `b`: by bus, then port after port as numbers (1-2.9 before
// 1-2.10), D2XX's IDs by value, after every sysfs name.
bool locationBefore(const std::string &a, const std::string &b);

// The slot names for `meters`: S1, S2, ... in location order.
std::vector<std::string> slotNames(const std::vector<AttachedMeter> &meters);

// `text` as a TOML basic string, quotes included.
std::string tomlString(const std::string &text);

std::string newJobText(const NewJob &job);

}  // namespace kplx::job
