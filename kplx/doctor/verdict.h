// One check of kplx doctor and what it concluded: what it saw and, for anything but ok, the
// exact fix (the command to run or the file to install).
#pragma once

#include <string>
#include <vector>

namespace kplx::doctor {

enum class State {
    ok,
    warn,   // worth fixing; a load can still succeed
    fail,   // blocks a load
};

struct Verdict {
    std::string check;    // stable name, as the JSON gives it: "udev-rule", "access", ...
    std::string device;   // the meter candidate it is about, as kplx names it ("" for the system)
    State state = State::ok;
    std::string saw;
    std::string fix;      // "" when ok
};

inline Verdict verdict(std::string check, State state, std::string saw, std::string fix = "", std::string device = "")
{
    return Verdict{std::move(check), std::move(device), state, std::move(saw), std::move(fix)};
}

// The items of a verdict's text, one after another.
inline std::string joined(const std::vector<std::string> &items, const std::string &separator = ", ")
{
    std::string out;
    for (const std::string &s : items)
        out += (out.empty() ? "" : separator) + s;
    return out;
}

// 1 when something blocks a load, else 0: warnings alone do not.
int exitCodeOf(const std::vector<Verdict> &verdicts);

}  // namespace kplx::doctor
