// The set of simulated devices: adding, listing, handles and what the tests read back.
#include "sim/internal.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sim {
namespace detail {

State &state() {
    // Never destroyed: the DLL still writes its outputs at process detach.
    static State *s = new State();
    return *s;
}

// Counts only plugged devices, so it agrees with the indexing that listed uses.
int listedCount() {
    int n = 0;
    for (const Device &d : state().devices) n += d.plugged ? 1 : 0;
    return n;
}

// Walks the devices in the order they were added, skips unplugged ones and counts the index down.
// For example, with devices plugged, unplugged, plugged, index 1 gives the third device. A
// negative index, or one past the last plugged device, gives nullptr.
Device *listed(int listingIndex) {
    if (listingIndex < 0) return nullptr;
    for (Device &d : state().devices) {
        if (!d.plugged) continue;
        if (listingIndex-- == 0) return &d;
    }
    return nullptr;
}

Device *byHandle(const void *handle) {
    const auto &open = state().open;
    // A null handle is treated as not found before any map lookup; only handles currently in the
    // open map resolve.
    auto it = handle == nullptr ? open.end() : open.find(reinterpret_cast<uintptr_t>(handle));
    return it == open.end() ? nullptr : it->second;
}

Device *byStaleHandle(const void *handle) {
    const auto &stale = state().stale;
    // Stale handles are kept in their own map, so callers can tell a handle of a device that has
    // gone from one that never existed.
    auto it = handle == nullptr ? stale.end() : stale.find(reinterpret_cast<uintptr_t>(handle));
    return it == stale.end() ? nullptr : it->second;
}

void handleOpened(Device &d) { state().open[d.handle] = &d; }

// Erases from both maps, so a closed handle afterwards is unknown rather than stale.
void handleClosed(uintptr_t handle) {
    state().open.erase(handle);
    state().stale.erase(handle);
}

uintptr_t newHandle() {
    // Never reused, so a handle kept from an earlier test or session stays invalid.
    static uintptr_t next = 0x5100;
    // The first handle is 0x5120 and each later one is 0x10 higher, so no handle is ever 0, which
    // openFound treats as "not open".
    next += 0x10;
    return next;
}

DeviceConfig numberedDefaults(Role role, int number) {
    DeviceConfig c = defaultConfig(role);
    char serial[16];
    // The modulo keeps six digits, so meter 42 becomes "KP000042" and any other role "FT000042";
    // eight characters plus NUL fit the buffer.
    std::snprintf(serial, sizeof serial, "%s%06d", role == Role::meter ? "KP" : "FT", number % 1000000);
    c.eeprom.serialNumber = serial;
    return c;
}

void ensureLoaded() {
#if defined(_WIN32)
    State &s = state();
    if (s.loaded) return;
    // Set before loading, so a failing configuration is attempted and reported on stderr only
    // once.
    s.loaded = true;
    if (!startFromEnvironment())
        std::fprintf(stderr, "Ftd2xx.dll (simulated): %s\n", s.configError.c_str());
#endif
}

}  // namespace detail

using namespace detail;

void reset() {
    State &s = state();
    // Keeps the loaded flag across the reset so that ensureLoaded does not reload the environment
    // configuration after a test resets.
    bool loaded = s.loaded;
    s = State();
    s.loaded = loaded;
}

DeviceConfig defaultConfig(Role role) {
    DeviceConfig c;
    c.role = role;
    if (role == Role::cable) {
        c.eeprom.description = "FT232R USB UART";
        c.eeprom.serialNumber = "FT000001";
        c.eeprom.invertDtr = 0;
        c.eeprom.cbus4 = 1;
        // Only the cable role gets these EEPROM values and an empty version; other roles keep
        // DeviceConfig's defaults.
        c.version.clear();
    }
    return c;
}

int addDevice(const DeviceConfig &config) {
    State &s = state();
    s.devices.emplace_back();
    s.devices.back().config = config;
    startTimeline(s.devices.back());
    // Once any device has an event with afterDevice set, afterDevices stays true.
    for (const PlugEvent &e : config.timeline) s.afterDevices = s.afterDevices || e.afterDevice >= 0;
    s.nextEventMs = 0;   // look at the timelines again
    // Returns the new device's index, as used by device, port and the other accessors.
    return static_cast<int>(s.devices.size()) - 1;
}

static Device &at(int index) {
    State &s = state();
    // Unlike listed, an index here counts every device, plugged or not, and a bad one throws.
    if (index < 0 || index >= static_cast<int>(s.devices.size())) throw std::out_of_range("sim: no such device");
    return s.devices[static_cast<size_t>(index)];
}

DeviceConfig &device(int index) { return at(index).config; }
void unplug(int index) { at(index).plugged = false; }
int deviceCount() { return static_cast<int>(state().devices.size()); }
const Port &port(int index) { return at(index).port; }
const std::vector<uint8_t> &receivedDatabase(int index) { return at(index).database; }
const std::vector<FrameRecord> &frames(int index) { return at(index).frames; }
bool databaseComplete(int index) { return at(index).complete; }
const std::string &configError() { return state().configError; }

void useDefaultConfig() {
    state().devices.clear();
    // Handle maps are cleared too, so handles from before become invalid rather than stale.
    state().open.clear();
    state().stale.clear();
    addDevice(defaultConfig(Role::meter));
}

bool startFromEnvironment() {
    reset();
    State &s = state();
    s.loaded = true;
    useVirtualClock(false);
    const char *path = std::getenv("KPLX_SIM_CONFIG");
    bool ok = true;
    // An unset or empty variable means one default meter.
    if (path == nullptr || *path == '\0') {
        useDefaultConfig();
    } else if (!loadConfig(path)) {
        // No devices at all, so that a broken configuration cannot pass for a healthy meter.
        s.devices.clear();
        s.configError = std::string(path) + ": " + s.configError;
        ok = false;
    }
    // A timeline counts from the process's start, at the configured scale from the first moment.
    if (s.virtualClock)
        s.virtualNowMs = 0;
    else
        startRealClockAtProcessStart();
    return ok;
}

}  // namespace sim
