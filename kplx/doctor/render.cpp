// kplx doctor's verdicts as lines of text or as one JSON document.
#include "kplx/doctor/render.h"

#include <nlohmann/json.hpp>

#include <map>

namespace kplx::doctor {

namespace {

// The check's display name from the table, or the check name itself when the table lacks it,
// followed by the device when there is one: check "latency-timer" with device D gives "latency
// timer, D".
std::string label(const Verdict &v)
{
    static const std::map<std::string, std::string> labels = {
        {"kplx", "kplx"},
        {"libraries", "libraries"},
        {"devices", "FTDI devices"},
        {"udev-rule", "udev rule"},
        {"access", "access"},
        {"port-in-use", "port in use"},
        {"modemmanager", "ModemManager"},
        {"brltty", "brltty"},
        {"latency-timer", "latency timer"},
        {"d2xx-library", "D2XX library"},
        {"held", "held devices"},
        {"com-ports", "COM ports"},
    };
    auto it = labels.find(v.check);
    const std::string name = it != labels.end() ? it->second : v.check;
    return v.device.empty() ? name : name + ", " + v.device;
}

// Only a failure is shown in capitals; a value outside the three enumerators falls out of the
// switch and gets "?".
const char *stateWord(State s)
{
    switch (s) {
    case State::ok: return "ok";
    case State::warn: return "warn";
    case State::fail: return "FAIL";
    }
    return "?";
}

// Labels of the verdicts in `state`, in their given order and joined by "; ", with their number
// left in `count`, which is reset to 0 first.
std::string listOf(const std::vector<Verdict> &verdicts, State state, size_t &count)
{
    std::string names;
    count = 0;
    for (const Verdict &v : verdicts) {
        if (v.state != state)
            continue;
        ++count;
        names += (names.empty() ? "" : "; ") + label(v);
    }
    return names;
}

}  // namespace

std::string verdictLine(const std::vector<Verdict> &verdicts)
{
    size_t fails = 0, warnings = 0;
    const std::string failed = listOf(verdicts, State::fail, fails);
    const std::string warned = listOf(verdicts, State::warn, warnings);
    // Failures alone decide the line when there are any; warnings are then neither counted nor
    // named. Two failures labelled A and B give "verdict: 2 problems block a load (A; B): fix them
    // in order and run kplx doctor again".
    if (fails > 0)
        return "verdict: " + std::to_string(fails) + (fails == 1 ? " problem blocks" : " problems block") +
               " a load (" + failed + "): fix " + (fails == 1 ? "it" : "them in order") + " and run kplx doctor again";
    if (warnings > 0)
        return "verdict: nothing blocks a load; " + std::to_string(warnings) +
               (warnings == 1 ? " warning" : " warnings") + " worth fixing (" + warned + ")";
    return "verdict: nothing blocks a load";
}

std::string renderText(const std::vector<Verdict> &verdicts)
{
    std::string out;
    for (const Verdict &v : verdicts) {
        std::string word = stateWord(v.state);
        // Padding to six columns puts every label in the same column ("ok" becomes "ok" and four
        // spaces), and the fix line below is indented by the same six.
        word.resize(6, ' ');
        out += word + label(v) + ": " + v.saw + "\n";
        // An ok verdict's fix is never printed, even when one is set.
        if (v.state != State::ok && !v.fix.empty())
            out += "      fix: " + v.fix + "\n";
    }
    return out + verdictLine(verdicts) + "\n";
}

std::string renderJson(const std::vector<Verdict> &verdicts, const ProgramFacts &program, const std::string &platform)
{
    using json = nlohmann::ordered_json;   // keys in the documented order
    json checks = json::array();
    size_t fails = 0, warnings = 0;
    for (const Verdict &v : verdicts) {
        fails += v.state == State::fail ? 1 : 0;
        warnings += v.state == State::warn ? 1 : 0;
        // An empty device or fix becomes JSON null rather than an empty string.
        checks.push_back({{"check", v.check},
                          {"device", v.device.empty() ? json(nullptr) : json(v.device)},
                          {"state", v.state == State::ok ? "ok" : v.state == State::warn ? "warn" : "fail"},
                          {"saw", v.saw},
                          {"fix", v.fix.empty() ? json(nullptr) : json(v.fix)}});
    }
    json doc = {{"kplxVersion", program.version},
                {"platform", platform},
                {"checks", checks},
                {"problems", fails},
                {"warnings", warnings},
                {"verdict", verdictLine(verdicts).substr(9)},
                {"exitCode", exitCodeOf(verdicts)}};
    // Two-space indent; invalid UTF-8 in any string is replaced by U+FFFD instead of making dump
    // throw.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace kplx::doctor
