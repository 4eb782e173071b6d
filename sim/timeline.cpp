// Meters plugged in and pulled out while a client runs. Each device's timeline is applied
// lazily: every entry point (and the emulator's loop) first applies what is due by now.
#include "sim/internal.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace sim {
namespace detail {

namespace {

constexpr double kNeverMs = std::numeric_limits<double>::infinity();

// A plug-in is a device met for the first time: nothing of the last plug-in carries over but
// the frame log and the log of calls.
void plugIn(Device &d, double atMs) {
    d.plugged = true;
    d.plugIns += 1;
    if (d.handle != 0) {
        // The client's handle stays the old plug-in's: it fails until closed.
        d.staleHandles.push_back(d.handle);
        state().open.erase(d.handle);
        state().stale[d.handle] = &d;
        d.handle = 0;
    }
    d.opens = 0;
    d.port = Port();
    const Link &link = state().link;
    d.bridge.reset(static_cast<uint8_t>(link.latencyMs), link.enabled, d.bridge.alwaysReading(), atMs);
    d.pending.clear();
    d.heldReplyFrame = -1;
    d.heldReply.clear();
    d.recording = false;
    d.complete = false;
    d.database.clear();
    d.framesAtPlugIn = d.frames.size();
    d.framesStarted = 0;
    std::fill(std::begin(d.callsSincePlugIn), std::end(d.callsSincePlugIn), 0);
    std::fill(std::begin(d.requestsSincePlugIn), std::end(d.requestsSincePlugIn), 0);
    d.txLineFreeMs = atMs;
    d.rxLineFreeMs = atMs;
    d.calls.push_back("plug-in");
}

void pullOut(Device &d) {
    if (!d.plugged) return;   // unplug-at took it out already
    d.plugged = false;
    d.calls.push_back("pull-out");
}

void apply(Device &d, const PlugEvent &e, double atMs) {
    d.looksAtEvent = d.looks;
    if (e.hold != PlugEvent::Hold::none) {
        d.heldByTimeline = e.hold == PlugEvent::Hold::begins;
        d.calls.push_back(d.heldByTimeline ? "held" : "freed");
    } else if (e.plugIn) {
        plugIn(d, atMs);
    } else {
        pullOut(d);
    }
}

}  // namespace

// Absent at the start only if its first plug-in or pull-out is a plug-in.
bool startsPresent(const std::vector<PlugEvent> &t) {
    for (const PlugEvent &e : t)
        if (e.plugs()) return !e.plugIn;
    return true;
}

double nextPullOutMs(const Device &d) {
    const std::vector<PlugEvent> &t = d.config.timeline;
    for (size_t i = d.nextEvent; i < t.size(); ++i)
        if (t[i].plugs() && !t[i].plugIn) return t[i].atMs;
    return kNeverMs;
}

// An event that waited is now set for atMs, and the events after it count from then.
static void settle(Device &d, double atMs) {
    std::vector<PlugEvent> &t = d.config.timeline;
    PlugEvent &e = t[d.nextEvent];
    PlugEvent settled{atMs, e.plugIn};
    settled.hold = e.hold;
    e = settled;
    for (size_t i = d.nextEvent + 1; i < t.size(); ++i) t[i].atMs += atMs;
    state().nextEventMs = 0;   // look at the timelines again
}

// The last event of device `index`'s timeline has come: the devices waiting for it are due.
static void timelineEnded(size_t index, double atMs) {
    if (!state().afterDevices) return;   // a shift's thousands of meters pay nothing for it
    for (Device &d : state().devices) {
        const std::vector<PlugEvent> &t = d.config.timeline;
        if (d.nextEvent < t.size() && t[d.nextEvent].afterDevice == static_cast<int>(index)) settle(d, atMs + t[d.nextEvent].delayMs);
    }
}

// An event that waited, due at once: applied here, not at the next entry point.
static void eventNow(Device &d, double atMs) {
    settle(d, atMs);
    apply(d, d.config.timeline[d.nextEvent], atMs);
    ++d.nextEvent;
    d.pullOutMs = nextPullOutMs(d);
    if (d.nextEvent == d.config.timeline.size()) {
        size_t index = 0;
        while (&state().devices[index] != &d) ++index;
        timelineEnded(index, atMs);
    }
    if (!releaseIfFinished(d)) writeDeviceOutputs(d);
}

bool pullOutAtFrame(Device &d, int k, double atMs) {
    const std::vector<PlugEvent> &t = d.config.timeline;
    if (d.nextEvent >= t.size() || t[d.nextEvent].atFrame != k) return false;
    eventNow(d, atMs);
    return true;
}

void timelineAtClose(Device &d) {
    const std::vector<PlugEvent> &t = d.config.timeline;
    // A close with no frame is a look at the EEPROM, not the end of a load.
    if (d.nextEvent < t.size() && t[d.nextEvent].atClose && d.frames.size() > d.framesAtPlugIn)
        eventNow(d, nowMs());
}

// After the listing is made (D2XX), or a claim of a held device refused (emulated USB, where
// libusb lists from sysfs without a word to the device): what it showed was seen, and the next
// one may differ.
void timelineAtLook(Device *only) {
    for (Device &d : state().devices) {
        if (only != nullptr && &d != only) continue;
        d.looks += 1;
        const std::vector<PlugEvent> &t = d.config.timeline;
        if (d.nextEvent < t.size() && t[d.nextEvent].afterLooks >= 0 &&
            d.looks - d.looksAtEvent >= t[d.nextEvent].afterLooks)
            eventNow(d, nowMs());
    }
}

void startTimeline(Device &d) {
    const std::vector<PlugEvent> &t = d.config.timeline;
    d.plugged = startsPresent(t);
    d.plugIns = d.plugged ? 1 : 0;
    d.nextEvent = 0;
    d.pullOutMs = nextPullOutMs(d);
}

void applyTimeline() {
    const double now = nowMs();
    State &s = state();
    if (now < s.nextEventMs) return;
    s.nextEventMs = kNeverMs;   // an event settled on the way sets it to 0: look again
    double next = kNeverMs;
    for (size_t index = 0; index < s.devices.size(); ++index) {
        Device &d = s.devices[index];
        const std::vector<PlugEvent> &t = d.config.timeline;
        if (d.nextEvent < t.size() && t[d.nextEvent].atMs <= now) {
            for (; d.nextEvent < t.size() && t[d.nextEvent].atMs <= now; ++d.nextEvent)
                apply(d, t[d.nextEvent], t[d.nextEvent].atMs);
            d.pullOutMs = nextPullOutMs(d);
            if (d.nextEvent == t.size()) timelineEnded(index, t.back().atMs);
            // So that calls-out shows the plug-ins and pull-outs while the client still runs
            // (released, the device has been written a last time already).
            if (!releaseIfFinished(d)) writeDeviceOutputs(d);
        }
        if (d.nextEvent < t.size() && t[d.nextEvent].atMs < next) next = t[d.nextEvent].atMs;
    }
    s.nextEventMs = std::min(s.nextEventMs, next);
}

std::vector<std::pair<double, double>> presence(const DeviceConfig &config) {
    std::vector<std::pair<double, double>> spans;
    const std::vector<PlugEvent> &t = config.timeline;
    bool in = startsPresent(t);
    double from = 0;
    for (const PlugEvent &e : t) {
        // When an event comes is not known beforehand: as it was until then, for all we know.
        if (e.waits()) break;
        if (!e.plugs()) continue;   // held or not, it is there
        if (e.plugIn && !in) {
            from = e.atMs;
            in = true;
        } else if (!e.plugIn && in) {
            spans.emplace_back(from, e.atMs);
            in = false;
        }
    }
    if (in) spans.emplace_back(from, kNeverMs);
    return spans;
}

bool heldElsewhere(const Device &d, double now) {
    if (d.handle != 0) return false;
    if (d.config.faults.openFails || d.heldByTimeline) return true;
    for (const HeldSpan &h : d.config.held)
        if (h.fromMs <= now && now < h.untilMs) return true;
    return false;
}

}  // namespace detail

using namespace detail;

bool plugged(int index) {
    applyTimeline();
    device(index);   // throws for a device that does not exist
    return state().devices[static_cast<size_t>(index)].plugged;
}

int plugIns(int index) {
    applyTimeline();
    device(index);
    return state().devices[static_cast<size_t>(index)].plugIns;
}

std::string usbPort(int index) {
    const DeviceConfig &c = device(index);
    return c.usbPort.empty() ? "1-" + std::to_string(index + 1) : c.usbPort;
}

// Our own convention, in the spirit of what the D2XX library reports on Windows: one hex
// digit for the bus and for each port on the way (1-2.3: 0x123). Eight digits at most fill
// the 32 bits; a number above 15 has no digit.
uint32_t locationId(const std::string &usbPort) {
    const size_t dash = usbPort.find('-');
    if (dash == std::string::npos) return 0;
    // The bus, then each port: "1", "2", "3".
    std::string text = usbPort.substr(0, dash) + "." + usbPort.substr(dash + 1) + ".";
    uint32_t id = 0;
    int digits = 0;
    unsigned number = 0;
    size_t numberLength = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            number = number * 10 + static_cast<unsigned>(c - '0');
            if (number > 15) return 0;
            ++numberLength;
        } else if (c == '.' && numberLength > 0 && number > 0 && ++digits <= 8) {
            id = id << 4 | number;
            number = 0;
            numberLength = 0;
        } else {
            return 0;
        }
    }
    return digits >= 2 ? id : 0;
}

}  // namespace sim
