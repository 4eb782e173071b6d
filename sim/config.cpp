// The configuration file (sim/README.md): one directive a line, '#' to the end of a line is a
// comment. A file with any error changes nothing.
#include "sim/internal.h"
#include "core/d2xx/d2xx.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace sim {
namespace detail {
namespace {

struct Parsed {
    std::vector<DeviceConfig> devices;
    std::vector<int> deviceLines;   // where each device starts in the file
    bool hasScale = false, hasLink = false, hasClock = false, hasRequestMs = false, hasListFail = false;
    bool releaseFinished = false;
    double timeScale = 1;
    double usbRequestMs = 1;
    double listFailFromMs = 0, listFailUntilMs = 0;
    Link link;
    bool virtualClock = false;
};

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool toNumber(const std::string &text, unsigned long max, unsigned long &out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char *end = nullptr;
    errno = 0;
    out = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    return errno == 0 && *end == '\0' && out <= max;
}

bool toByteString(const std::string &token, std::vector<uint8_t> &out) {
    if (token.size() % 2 != 0 && token.size() != 1) return false;
    std::string digits = token.size() == 1 ? "0" + token : token;
    for (size_t i = 0; i < digits.size(); i += 2) {
        std::string pair = digits.substr(i, 2);
        char *end = nullptr;
        unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0' || pair.find_first_of("+- ") != std::string::npos) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Device text as kplx shows it: \xNN is that byte (for control characters and bytes that are
// not UTF-8), any other character itself.
std::string unescaped(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned long byte = 0;
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            isxdigit(static_cast<unsigned char>(text[i + 2])) && isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            byte = std::strtoul(text.substr(i + 2, 2).c_str(), nullptr, 16);
            out += static_cast<char>(byte);
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

// A USB port as sysfs names it, on the emulation's one bus: 1-P or 1-P.P..., each port 1 to 15
// and seven at most, so that the location ID has a hex digit for each.
bool usbPortName(const std::string &text) {
    return text.compare(0, 2, "1-") == 0 && locationId(text) != 0;
}

// Whether two ports are one, or one is a hub on the other's way.
bool portsMeet(const std::string &a, const std::string &b) {
    const std::string &shorter = a.size() <= b.size() ? a : b, &longer = a.size() <= b.size() ? b : a;
    return shorter == longer || longer.compare(0, shorter.size() + 1, shorter + ".") == 0;
}

bool overlap(const std::vector<std::pair<double, double>> &a, const std::vector<std::pair<double, double>> &b) {
    for (const auto &x : a)
        for (const auto &y : b)
            if (x.first < y.second && y.first < x.second) return true;
    return false;
}

// A port holds one device at a time, and a device is not a hub: two devices may share a port
// (a fixture's socket) only while their timelines keep them apart.
std::string portClash(const Parsed &p) {
    // Each device's port and presence once: a shift's file has thousands of devices.
    std::vector<std::string> ports;
    std::vector<std::vector<std::pair<double, double>>> spans;
    for (size_t i = 0; i < p.devices.size(); ++i) {
        ports.push_back(p.devices[i].usbPort.empty() ? "1-" + std::to_string(i + 1) : p.devices[i].usbPort);
        spans.push_back(presence(p.devices[i]));
    }
    for (size_t i = 0; i < p.devices.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (portsMeet(ports[i], ports[j]) && overlap(spans[i], spans[j]))
                return "line " + std::to_string(p.deviceLines[i]) + ": the device at port " + ports[i] +
                       " is plugged in while the device of line " + std::to_string(p.deviceLines[j]) + " is at " +
                       ports[j];
        }
    }
    return "";
}

// --- How a directive's words are read ----------------------------------------------------------

// What a directive takes: words, each of a kind, those that may be left off last; or, last of
// all, the rest of the line.
enum class Takes : uint8_t {
    nothing,    // the end of the list
    number,     // decimal, or hexadecimal with 0x, from min to max
    real,       // a decimal number (strtod's), from low to high
    oneOf,      // one of `choices` ("meter|cable"): its place there, from 0
    request,    // a USB request by name, not `other`
    call,       // a D2XX function by name
    status,     // an FT_STATUS by name, not FT_OK
    port,       // a USB port as sysfs names it
    hexBytes,   // the rest: bytes in hex ("0602" or "06 02"), maybe none
    sizes,      // the rest: numbers from 1 to 65535, one at least
    pairs,      // the rest: NAME NUMBER pairs, which the directive reads itself
    text,       // the rest of the line, \xNN a byte; maybe empty
    path,       // the rest of the line as written; maybe empty
    file,       // the rest of the line as written, not empty
};

struct Arg {
    Takes takes = Takes::nothing;
    bool optional = false;           // a number left off is 0
    unsigned long min = 0, max = 0;  // number
    double low = 0, high = 0;        // real
    const char *choices = nullptr;   // oneOf
};

constexpr Arg take(Takes takes) { return Arg{takes, false, 0, 0, 0, 0, nullptr}; }
constexpr Arg number(unsigned long max, unsigned long min = 0) {
    return Arg{Takes::number, false, min, max, 0, 0, nullptr};
}
constexpr Arg realNumber(double low, double high) { return Arg{Takes::real, false, 0, 0, low, high, nullptr}; }
constexpr Arg oneOf(const char *choices) { return Arg{Takes::oneOf, false, 0, 0, 0, 0, choices}; }
constexpr Arg optional(Arg a) {
    a.optional = true;
    return a;
}

constexpr unsigned long kMaxCount = 0x7FFFFFFF;       // frames, milliseconds, uses, calls: an int
constexpr Arg kFrame = number(kMaxCount);
constexpr Arg kMs = number(kMaxCount);
constexpr Arg kFrom = optional(number(kMaxCount));    // the use or call a fault begins at, from 0
constexpr Arg kFromOne = number(kMaxCount, 1);        // a device's number, a count of listings
constexpr Arg kRequest = take(Takes::request), kCall = take(Takes::call), kStatus = take(Takes::status);
constexpr Arg kPort = take(Takes::port), kHexBytes = take(Takes::hexBytes), kSizes = take(Takes::sizes);
constexpr Arg kPairs = take(Takes::pairs), kText = take(Takes::text), kPath = take(Takes::path);
constexpr Arg kFileName = take(Takes::file);
constexpr double kAboveZero = std::numeric_limits<double>::denorm_min();   // the least double above 0
constexpr double kNoEnd = std::numeric_limits<double>::infinity();

struct Directive;

// One line of the file, as its directive sees it: its words and what they were read as.
struct Line {
    Parsed &parsed;
    const Directive &directive;
    int lineNumber;
    const std::string &key, &rest;   // the directive's name; the rest of the line, trimmed
    std::vector<std::string> words;  // of the rest
    unsigned long values[3] = {};    // each word before the rest: a number, a oneOf's place, a
                                     // Request, a Call or a status
    double real = 0;
    std::vector<uint8_t> bytes;      // hexBytes
    std::vector<int> sizes;          // sizes
    std::string text;                // text, path, file
    std::string error;               // why the directive refused the line, once its words were right

    Line(Parsed &p, const Directive &d, int n, const std::string &k, const std::string &r)
        : parsed(p), directive(d), lineNumber(n), key(k), rest(r) {
        std::istringstream in(rest);
        for (std::string word; in >> word;) words.push_back(word);
    }
    bool given(size_t i) const { return i < words.size(); }
    int count(size_t i) const { return static_cast<int>(values[i]); }
    double ms(size_t i) const { return static_cast<double>(values[i]); }
    DeviceConfig &device() { return parsed.devices.back(); }
    Faults &faults() { return device().faults; }
    std::string usage() const;
};

enum class Scope : uint8_t { anywhere, device };   // of the last device line

struct Directive {
    const char *name;
    Scope scope;
    Arg args[3];           // what it takes, in order
    const char *usage;     // why it is refused when its words are wrong, after its name
    void (*apply)(Line &);
};

std::string Line::usage() const { return key + " " + directive.usage; }

bool toChoice(const char *choices, const std::string &word, unsigned long &place) {
    place = 0;
    for (const char *at = choices;; ++place) {
        const char *bar = std::strchr(at, '|');
        const size_t size = bar ? static_cast<size_t>(bar - at) : std::strlen(at);
        if (word.size() == size && word.compare(0, size, at, size) == 0) return true;
        if (!bar) return false;
        at = bar + 1;
    }
}

// One word before the rest of the line; false if it is not what `arg` says.
bool readWord(const Arg &arg, const std::string &word, unsigned long &value, double &real) {
    switch (arg.takes) {
    case Takes::number: return toNumber(word, arg.max, value) && value >= arg.min;
    case Takes::real: {
        char *end = nullptr;
        real = std::strtod(word.c_str(), &end);
        return *end == '\0' && real >= arg.low && real <= arg.high;
    }
    case Takes::oneOf: return toChoice(arg.choices, word, value);
    case Takes::request: {
        Request r = Request::other;
        const bool known = requestByName(word, r) && r != Request::other;
        value = static_cast<unsigned long>(r);
        return known;
    }
    case Takes::call: {
        Call c = Call::open;
        const bool known = callByName(word, c);
        value = static_cast<unsigned long>(c);
        return known;
    }
    case Takes::status: {
        uint32_t status = 0;
        const bool known = statusByName(word, status);
        value = status;
        return known;
    }
    case Takes::port: return usbPortName(word);
    default: return false;
    }
}

// The line after its first `count` words, trimmed; false if they are not apart by spaces or tabs.
bool afterWords(const std::string &rest, size_t count, std::string &out) {
    out = rest;
    for (size_t i = 0; i < count; ++i) {
        const size_t gap = out.find_first_of(" \t");
        if (gap == std::string::npos) return false;
        out = trim(out.substr(gap));
    }
    return true;
}

// The rest of the line from word `first` on; an error text, empty when fine.
std::string readRest(const Arg &arg, Line &l, size_t first) {
    const std::vector<std::string> &w = l.words;
    switch (arg.takes) {
    case Takes::hexBytes:
        for (size_t i = first; i < w.size(); ++i)
            if (!toByteString(w[i], l.bytes)) return "bad hex " + w[i];
        return "";
    case Takes::sizes:
        if (first == w.size()) return l.usage();
        for (size_t i = first; i < w.size(); ++i) {
            unsigned long n = 0;
            if (!toNumber(w[i], 0xFFFF, n) || n == 0) return "bad piece size " + w[i];
            l.sizes.push_back(static_cast<int>(n));
        }
        return "";
    case Takes::pairs: return (w.size() - first) % 2 != 0 ? l.usage() : "";
    case Takes::file:
        if (first == w.size()) return l.usage();
        return afterWords(l.rest, first, l.text) ? "" : l.usage();
    default:   // text, path
        if (!afterWords(l.rest, first, l.text)) return l.usage();
        if (arg.takes == Takes::text) l.text = unescaped(l.text);
        return "";
    }
}

// The words of the line as its directive takes them; an error text, empty when fine.
std::string readWords(Line &l) {
    size_t i = 0;
    for (const Arg &arg : l.directive.args) {
        if (arg.takes == Takes::nothing) break;
        if (arg.takes >= Takes::hexBytes) return readRest(arg, l, i);   // the kinds that take the rest
        if (!l.given(i)) return arg.optional ? "" : l.usage();
        if (!readWord(arg, l.words[i], l.values[i], l.real)) return l.usage();
        ++i;
    }
    return l.given(i) ? l.usage() : "";
}

// --- What each directive does ------------------------------------------------------------------
// Most only set what their words say; those that can still refuse the line say why in l.error.

void onTimeScale(Line &l) {
    l.parsed.timeScale = l.real;
    l.parsed.hasScale = true;
}

void onUsbRequestMs(Line &l) {
    l.parsed.usbRequestMs = l.real;
    l.parsed.hasRequestMs = true;
}

void onLink(Line &l) {
    Link link;
    link.enabled = true;
    for (size_t i = 0; i < l.words.size(); i += 2) {
        const std::string &name = l.words[i], &value = l.words[i + 1];
        unsigned long n = 0;
        if (!toNumber(value, 1000000, n)) return void(l.error = "bad number " + value);
        if (name == "latency-ms") link.latencyMs = static_cast<uint32_t>(n);
        else if (name == "process-ms") link.processMs = static_cast<uint32_t>(n);
        else return void(l.error = "unknown link setting " + name);
    }
    l.parsed.link = link;
    l.parsed.hasLink = true;
}

void onListFail(Line &l) {
    if (l.given(1) && l.values[1] <= l.values[0]) return void(l.error = l.usage());
    l.parsed.listFailFromMs = l.ms(0);
    l.parsed.listFailUntilMs = l.given(1) ? l.ms(1) : kNoEnd;
    l.parsed.hasListFail = true;
}

void onClock(Line &l) {
    l.parsed.virtualClock = l.values[0] == 0;
    l.parsed.hasClock = true;
}

void onDevice(Line &l) {
    const Role role = l.values[0] == 0 ? Role::meter : Role::cable;
    l.parsed.devices.push_back(numberedDefaults(role, static_cast<int>(l.parsed.devices.size()) + 1));
    l.parsed.deviceLines.push_back(l.lineNumber);
}

void onReleaseFinished(Line &l) { l.parsed.releaseFinished = true; }

template <typename T> void assign(T &field, unsigned long value) { field = static_cast<T>(value); }

template <auto Field> void onEepromText(Line &l) { l.device().eeprom.*Field = l.text; }
template <auto Field> void onEepromNumber(Line &l) { assign(l.device().eeprom.*Field, l.values[0]); }
template <auto Field> void onDeviceText(Line &l) { l.device().*Field = l.text; }
template <auto Field> void onFaultNumber(Line &l) { assign(l.faults().*Field, l.values[0]); }
template <auto Field> void onFaultFlag(Line &l) { l.faults().*Field = true; }
void onPort(Line &l) { l.device().usbPort = l.words[0]; }
void onPieces(Line &l) { l.faults().replyPieces = l.sizes; }

template <auto Field> void onFrameFile(Line &l) {   // signal-at, answer-when
    (l.device().*Field).emplace_back(l.count(0), l.text);
}

void onRawAt(Line &l) {
    l.faults().rawReplyAtFrame = l.count(0);
    l.faults().rawReply = l.bytes;
}

void onWriteShort(Line &l) {
    l.faults().writeShortAtFrame = l.count(0);
    l.faults().writeShortBytes = l.values[1];
}

template <auto Field> void onRequestFailure(Line &l) {   // request-fail, request-timeout
    (l.faults().*Field).push_back(Faults::RequestFailure{static_cast<Request>(l.values[0]), l.count(1)});
}

void onStatusFail(Line &l) {
    l.faults().statusFails.push_back(
        Faults::StatusFailure{static_cast<Call>(l.values[0]), static_cast<uint32_t>(l.values[1]), l.count(2)});
}

template <Call call> void onCallFail(Line &l) {   // purge-fail, timeouts-fail
    l.faults().statusFails.push_back(Faults::StatusFailure{call, FT_IO_ERROR, l.count(0)});
}

void onStringLength(Line &l) {   // the slot by its place in the choices: manufacturer, description, serial
    l.faults().stringLength[l.values[0]] = l.count(1);
}

void onUnplugError(Line &l) { l.faults().unplugUrbError = l.values[0] == 0 ? EPROTO : EPIPE; }

void onBulkInError(Line &l) {
    l.faults().bulkInError = l.values[0] == 0 ? EIO : EOVERFLOW;
    l.faults().bulkInErrorAtFrame = l.count(1);
}

// plug-in-at, pull-out-at and those that wait for an event (pull-out-at-frame, pull-out-at-close,
// plug-in-after, ...): in time order, each changing what the last one left. After one that
// waited, times count from it.
std::string addPlugEvent(Line &l, PlugEvent e) {
    if (e.waits()) e.atMs = std::numeric_limits<double>::infinity();
    const std::string line = l.key + (l.words.empty() ? "" : " " + l.words[0]);
    DeviceConfig &d = l.device();
    const std::vector<PlugEvent> &t = d.timeline;
    // A hold may come at its plug-in's very moment: held from the start of that plug-in.
    if (!e.waits() && !t.empty() && !t.back().waits() &&
        !(e.atMs > t.back().atMs || (!e.plugs() && e.atMs == t.back().atMs)))
        return line + " is not after the device's last plug-in or pull-out";
    bool inBefore = startsPresent(t), heldBefore = false;
    for (const PlugEvent &before : t) {
        if (before.plugs()) inBefore = before.plugIn;
        else heldBefore = before.hold == PlugEvent::Hold::begins;
    }
    if (!e.plugs()) {
        if (!inBefore) return line + ": the device is out";
        if ((e.hold == PlugEvent::Hold::begins) == heldBefore)
            return line + (heldBefore ? ": the device is held already" : ": the device is not held");
    } else if (heldBefore) {
        return line + ": the device is held (free-after-looks first)";
    } else if (e.plugIn == inBefore && !(t.empty() && e.plugIn)) {
        return line + (e.plugIn ? ": the device is plugged in already" : ": the device is out already");
    }
    d.timeline.push_back(e);
    return "";
}

PlugEvent plugEvent(bool plugIn, PlugEvent::Hold hold = PlugEvent::Hold::none) {
    PlugEvent e{0, plugIn};
    e.hold = hold;
    return e;
}

template <bool plugIn, PlugEvent::Hold hold> void onEventAt(Line &l) {   // plug-in-at, pull-out-at, held-at
    PlugEvent e = plugEvent(plugIn, hold);
    e.atMs = l.ms(0);
    l.error = addPlugEvent(l, e);
}

template <PlugEvent::Hold hold> void onEventAtClose(Line &l) {   // pull-out-at-close, held-at-close
    PlugEvent e = plugEvent(false, hold);
    e.atClose = true;
    l.error = addPlugEvent(l, e);
}

template <bool plugIn, PlugEvent::Hold hold> void onEventAfterLooks(Line &l) {
    PlugEvent e = plugEvent(plugIn, hold);   // plug-in-after-looks, free-after-looks
    e.afterLooks = l.count(0);
    l.error = addPlugEvent(l, e);
}

void onPullOutAtFrame(Line &l) {
    PlugEvent e = plugEvent(false);
    e.atFrame = l.count(0);
    l.error = addPlugEvent(l, e);
}

void onPlugInAfter(Line &l) {
    PlugEvent e = plugEvent(true);
    e.afterDevice = l.count(0) - 1;
    e.delayMs = l.ms(1);
    l.error = addPlugEvent(l, e);
}

// held-from and held-until: spans in time order, each begun before it ends; the last may stay
// open (held to the end).
std::string addHeld(Line &l, bool from) {
    const std::string line = l.key + " " + l.words[0];
    const double at = l.ms(0);
    std::vector<HeldSpan> &held = l.device().held;
    const bool open = !held.empty() && std::isinf(held.back().untilMs);
    if (from) {
        if (open) return line + ": the device is held already";
        if (!held.empty() && !(at > held.back().untilMs)) return line + " is not after the device's last held-until";
        held.push_back(HeldSpan{at, std::numeric_limits<double>::infinity()});
        return "";
    }
    if (!open) return line + " without a held-from before it";
    if (!(at > held.back().fromMs)) return line + " is not after its held-from";
    held.back().untilMs = at;
    return "";
}

template <bool from> void onHeld(Line &l) { l.error = addHeld(l, from); }

// --- The directives ----------------------------------------------------------------------------

using Hold = PlugEvent::Hold;
constexpr Scope kAnywhere = Scope::anywhere, kDevice = Scope::device;
constexpr const char *kWord = "needs a number up to 65535", *kByte = "needs a number up to 255";
constexpr const char *kNothing = "takes nothing", *kFrameNumber = "needs a frame number";
constexpr const char *kTime = "needs a time in milliseconds", *kLooks = "needs a number of listings from 1";

constexpr Directive kDirectives[] = {
    {"time-scale", kAnywhere, {realNumber(kAboveZero, kNoEnd)}, "needs one number above 0", onTimeScale},
    {"link", kAnywhere, {kPairs}, "takes pairs: latency-ms L process-ms P", onLink},
    {"release-finished", kAnywhere, {}, kNothing, onReleaseFinished},
    {"usb-request-ms", kAnywhere, {realNumber(0, 1000)}, "needs one number from 0 to 1000", onUsbRequestMs},
    {"list-fail", kAnywhere, {optional(kMs), optional(kMs)},
     "takes nothing, FROM-MS, or FROM-MS UNTIL-MS with UNTIL after FROM", onListFail},
    {"clock", kAnywhere, {oneOf("virtual|real")}, "virtual | real", onClock},
    {"device", kAnywhere, {oneOf("meter|cable")}, "meter | cable", onDevice},
    // The device's EEPROM and what it answers; a text is the rest of the line, whatever it is.
    {"description", kDevice, {kText}, "", onEepromText<&Eeprom::description>},
    {"manufacturer", kDevice, {kText}, "", onEepromText<&Eeprom::manufacturer>},
    {"manufacturer-id", kDevice, {kText}, "", onEepromText<&Eeprom::manufacturerId>},
    {"serial", kDevice, {kText}, "", onEepromText<&Eeprom::serialNumber>},
    {"version", kDevice, {kText}, "", onDeviceText<&DeviceConfig::version>},
    {"vendor-id", kDevice, {number(0xFFFF)}, kWord, onEepromNumber<&Eeprom::vendorId>},
    {"product-id", kDevice, {number(0xFFFF)}, kWord, onEepromNumber<&Eeprom::productId>},
    {"max-power", kDevice, {number(0xFFFF)}, kWord, onEepromNumber<&Eeprom::maxPower>},
    {"pnp", kDevice, {number(0xFFFF)}, kWord, onEepromNumber<&Eeprom::pnp>},
    {"self-powered", kDevice, {number(0xFFFF)}, kWord, onEepromNumber<&Eeprom::selfPowered>},
    {"remote-wakeup", kDevice, {number(0xFFFF)}, kWord, onEepromNumber<&Eeprom::remoteWakeup>},
    // CBUS4's function is a nibble of the FT232R's EEPROM (its datasheet's EEPROM table): a
    // value above 15 could reach the D2XX face whole and the emulated image cut to four bits.
    {"cbus4", kDevice, {number(0x0F)}, "needs a number up to 15", onEepromNumber<&Eeprom::cbus4>},
    {"invert-txd", kDevice, {number(0xFF)}, kByte, onEepromNumber<&Eeprom::invertTxd>},
    {"invert-rxd", kDevice, {number(0xFF)}, kByte, onEepromNumber<&Eeprom::invertRxd>},
    {"invert-dtr", kDevice, {number(0xFF)}, kByte, onEepromNumber<&Eeprom::invertDtr>},
    {"port", kDevice, {kPort},
     "needs a USB port on bus 1, such as 1-2.3 (ports 1 to 15, seven deep at most)", onPort},
    // Output files.
    {"database-out", kDevice, {kPath}, "", onDeviceText<&DeviceConfig::databaseOut>},
    {"frames-out", kDevice, {kPath}, "", onDeviceText<&DeviceConfig::framesOut>},
    {"calls-out", kDevice, {kPath}, "", onDeviceText<&DeviceConfig::callsOut>},
    {"counts-out", kDevice, {kPath}, "", onDeviceText<&DeviceConfig::countsOut>},
    {"signal-at", kDevice, {kFrame, kFileName}, "needs a frame number and a file",
     onFrameFile<&DeviceConfig::signals>},
    {"answer-when", kDevice, {kFrame, kFileName}, "needs a frame number and a file",
     onFrameFile<&DeviceConfig::answerWhen>},
    // The timeline.
    {"plug-in-at", kDevice, {kMs}, kTime, onEventAt<true, Hold::none>},
    {"pull-out-at", kDevice, {kMs}, kTime, onEventAt<false, Hold::none>},
    {"held-at", kDevice, {kMs}, kTime, onEventAt<false, Hold::begins>},
    {"pull-out-at-frame", kDevice, {kFrame}, kFrameNumber, onPullOutAtFrame},
    {"pull-out-at-close", kDevice, {}, kNothing, onEventAtClose<Hold::none>},
    {"held-at-close", kDevice, {}, kNothing, onEventAtClose<Hold::begins>},
    {"plug-in-after", kDevice, {kFromOne, kMs},
     "needs a device's number (from 1, in the file's order) and a time in milliseconds", onPlugInAfter},
    {"plug-in-after-looks", kDevice, {kFromOne}, kLooks, onEventAfterLooks<true, Hold::none>},
    {"free-after-looks", kDevice, {kFromOne}, kLooks, onEventAfterLooks<false, Hold::ends>},
    {"held-from", kDevice, {kMs}, kTime, onHeld<true>},
    {"held-until", kDevice, {kMs}, kTime, onHeld<false>},
    // Faults of the meter and of the bridge.
    {"nak-at", kDevice, {kFrame}, kFrameNumber, onFaultNumber<&Faults::nakAtFrame>},
    {"silent-from", kDevice, {kFrame}, kFrameNumber, onFaultNumber<&Faults::silentFromFrame>},
    {"unplug-at", kDevice, {kFrame}, kFrameNumber, onFaultNumber<&Faults::unplugAtFrame>},
    {"raw-at", kDevice, {kFrame, kHexBytes}, kFrameNumber, onRawAt},
    {"pieces", kDevice, {kSizes}, "needs sizes", onPieces},
    {"write-fail", kDevice, {kFrame}, kFrameNumber, onFaultNumber<&Faults::writeFailAtFrame>},
    {"write-short", kDevice, {kFrame, number(0xFFFF)}, "needs a frame number and how many of its bytes get through",
     onWriteShort},
    {"eeprom-fail", kDevice, {}, kNothing, onFaultFlag<&Faults::eepromReadFails>},
    {"eeprom-partial", kDevice, {}, kNothing, onFaultFlag<&Faults::eepromPartial>},
    {"eeprom-bad-checksum", kDevice, {}, kNothing, onFaultFlag<&Faults::eepromBadChecksum>},
    {"eeprom-fail-from-open", kDevice, {number(kMaxCount)}, "needs an open number",
     onFaultNumber<&Faults::eepromFailFromOpen>},
    {"eeprom-delay-ms", kDevice, {number(600000)}, "needs a number of ms up to 600000",
     onFaultNumber<&Faults::eepromDelayMs>},
    {"eeprom-string-length", kDevice, {oneOf("manufacturer|description|serial"), number(1)},
     "needs manufacturer | description | serial, and 0 or 1", onStringLength},
    {"open-fail", kDevice, {}, kNothing, onFaultFlag<&Faults::openFails>},
    {"request-fail", kDevice, {kRequest, kFrom},
     "needs a request (purge-rx, baud-rate, set-latency, ...) and may take the use it fails from (from 0)",
     onRequestFailure<&Faults::requestFails>},
    {"status-fail", kDevice, {kCall, kStatus, kFrom},
     "needs a D2XX function (FT_Read, FT_Write, FT_GetQueueStatus, ...), a status other than FT_OK (FT_IO_ERROR, "
     "FT_OTHER_ERROR, ...) and may take the call it fails from (from 0)",
     onStatusFail},
    {"purge-fail", kDevice, {kFrom}, "may take the call it fails from (from 0)", onCallFail<Call::purge>},
    {"timeouts-fail", kDevice, {kFrom}, "may take the call it fails from (from 0)", onCallFail<Call::setTimeouts>},
    // The emulated FT232R's USB.
    {"unplug-error", kDevice, {oneOf("EPROTO|EPIPE")}, "EPROTO | EPIPE", onUnplugError},
    {"request-timeout", kDevice, {kRequest, kFrom},
     "needs a request (reset, data, eeprom-read, ...) and may take the use it times out from (from 0)",
     onRequestFailure<&Faults::requestTimeouts>},
    {"bulk-in-error", kDevice, {oneOf("EIO|EOVERFLOW"), kFrame}, "needs EIO | EOVERFLOW and a frame number",
     onBulkInError},
    {"detach-refused", kDevice, {}, kNothing, onFaultFlag<&Faults::detachRefused>},
};

// One line; returns an error text, empty when fine.
std::string directive(Parsed &p, int lineNumber, const std::string &key, const std::string &rest) {
    const Directive *found = nullptr;
    for (const Directive &d : kDirectives) {
        if (key == d.name) {
            found = &d;
            break;
        }
    }
    if ((!found || found->scope == Scope::device) && p.devices.empty()) return key + " before any device line";
    if (!found) return "unknown directive " + key;
    Line l(p, *found, lineNumber, key, rest);
    l.error = readWords(l);
    if (l.error.empty()) found->apply(l);
    return l.error;
}

}  // namespace
}  // namespace detail

using namespace detail;

bool loadConfig(const std::string &path) {
    State &s = state();
    std::ifstream file(path);
    if (!file) {
        s.configError = "cannot open the file";
        return false;
    }
    Parsed p;
    int lineNumber = 0;
    for (std::string line; std::getline(file, line);) {
        ++lineNumber;
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        size_t gap = line.find_first_of(" \t");
        std::string key = line.substr(0, gap);
        std::string rest = gap == std::string::npos ? "" : trim(line.substr(gap));
        std::string error = directive(p, lineNumber, key, rest);
        if (!error.empty()) {
            s.configError = "line " + std::to_string(lineNumber) + ": " + error;
            return false;
        }
    }
    for (size_t i = 0; i < p.devices.size(); ++i)
        for (const PlugEvent &e : p.devices[i].timeline)
            if (e.afterDevice >= static_cast<int>(p.devices.size()) || e.afterDevice == static_cast<int>(i)) {
                s.configError = "line " + std::to_string(p.deviceLines[i]) + ": plug-in-after names device " +
                                std::to_string(e.afterDevice + 1) + " of " + std::to_string(p.devices.size());
                return false;
            }
    std::string clash = portClash(p);
    if (!clash.empty()) {
        s.configError = clash;
        return false;
    }
    s.configError.clear();
    s.devices.clear();
    s.open.clear();
    s.stale.clear();
    s.releaseFinished = p.releaseFinished;
    for (DeviceConfig &d : p.devices) {
        // A slot too short for a descriptor holds an empty string, whatever the line said.
        std::string *strings[] = {&d.eeprom.manufacturer, &d.eeprom.description, &d.eeprom.serialNumber};
        for (int i = 0; i < 3; ++i)
            if (d.faults.stringLength[i] >= 0) strings[i]->clear();
        addDevice(d);
    }
    if (p.hasScale) setTimeScale(p.timeScale);
    if (p.hasLink) setLink(p.link);
    if (p.hasClock) useVirtualClock(p.virtualClock);
    if (p.hasRequestMs) setUsbRequestMs(p.usbRequestMs);
    if (p.hasListFail) setListFailure(p.listFailFromMs, p.listFailUntilMs);
    return true;
}

}  // namespace sim
