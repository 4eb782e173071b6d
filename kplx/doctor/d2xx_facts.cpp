// Asks the D2XX library what kplx doctor judges, opening only meter candidates.
#include "kplx/doctor/d2xx_facts.h"

#include "core/identity.h"

#include <cstdio>
#include <vector>

namespace kplx::doctor {

namespace {

// Whatever the library tells of each device, a refusal to tell one string not keeping it from
// telling the other.
bool listDevices(const D2xxLibrary &lib, D2xxFacts &facts)
{
    std::vector<link::D2xxEntry> entries;
    const FT_STATUS s = link::listD2xxDevices(lib.driver, lib.list, link::AfterRefusal::askOn, entries);
    if (s != FT_OK) {
        facts.listProblem = std::string(facts.deviceList ? "FT_CreateDeviceInfoList" : "FT_ListDevices") + " failed (" +
                            link::statusName(s) + ")";
        return false;
    }
    for (const link::D2xxEntry &e : entries) {
        D2xxDevice d;
        d.index = e.index;
        d.flags = e.flags;
        d.locationId = e.locationId;
        d.serial = e.serial;
        d.description = e.description;
        d.held = e.openElsewhere;
        facts.devices.push_back(d);
    }
    return true;
}

// Opened only to be asked its driver's version, and closed at once.
void askDriver(const D2xxLibrary &lib, D2xxDevice &d)
{
    FT_HANDLE handle = nullptr;
    FT_STATUS s = lib.driver.open(d.index, &handle);
    if (s != FT_OK) {
        d.openProblem = s == FT_DEVICE_NOT_OPENED ? "another program has it open"
                                                  : link::statusName(s);
        return;
    }
    DWORD version = 0;
    if (lib.driverVersion != nullptr && lib.driverVersion(handle, &version) == FT_OK) {
        d.driverVersionKnown = true;
        d.driverVersion = version;
    }
    lib.driver.close(handle);   // nothing was changed on it: its status says nothing more
}

}  // namespace

void bindVersionFunctions(DriverLookup lookup, void *context, D2xxLibrary &library)
{
    library.libraryVersion = reinterpret_cast<FtGetLibraryVersionFn>(lookup(context, 0, "FT_GetLibraryVersion"));
    library.driverVersion = reinterpret_cast<FtGetDriverVersionFn>(lookup(context, 0, "FT_GetDriverVersion"));
}

std::string d2xxVersionText(unsigned version)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x.%02x.%02x", (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

void gatherD2xxFacts(const D2xxLibrary &lib, D2xxFacts &facts)
{
    facts.latencyFunctions = lib.optional.setLatencyTimer != nullptr && lib.optional.getLatencyTimer != nullptr;
    facts.deviceList = link::hasDeviceInfoList(lib.list);
    facts.driverVersionFunction = lib.driverVersion != nullptr;
    DWORD version = 0;
    if (lib.libraryVersion != nullptr && lib.libraryVersion(&version) == FT_OK) {
        facts.libraryVersionKnown = true;
        facts.libraryVersion = version;
    }
    if (!listDevices(lib, facts))
        return;
    for (D2xxDevice &d : facts.devices) {
        d.candidate = !d.held && d.description == core::kMeterDescription;
        if (d.candidate)
            askDriver(lib, d);
    }
}

}  // namespace kplx::doctor
