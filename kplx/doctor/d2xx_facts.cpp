// Asks the D2XX library what kplx doctor judges, opening only meter candidates.
#include "kplx/doctor/d2xx_facts.h"

#include "core/identity.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kplx::doctor {

namespace {

std::string terminated(const char *buffer, size_t size)
{
    return std::string(buffer, strnlen(buffer, size));
}

bool listDetailed(const D2xxLibrary &lib, D2xxFacts &facts)
{
    DWORD count = 0;
    FT_STATUS s = lib.list.create(&count);
    if (s != FT_OK) {
        facts.listProblem = "FT_CreateDeviceInfoList failed (" + link::statusName(s) + ")";
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        D2xxDevice d;
        d.index = static_cast<int>(i);
        DWORD flags = 0, type = 0, id = 0, locId = 0;
        char serial[FT_INFO_SERIAL_SIZE] = {};
        char description[FT_INFO_DESCRIPTION_SIZE] = {};
        FT_HANDLE handle = nullptr;
        if (lib.list.detail(i, &flags, &type, &id, &locId, serial, description, &handle) == FT_OK) {
            d.flags = flags;
            d.locationId = locId;
            d.serial = terminated(serial, sizeof serial);
            d.description = terminated(description, sizeof description);
        }
        // FTDI's guide: a device open in another process is flagged open, "other fields will
        // be unpopulated".
        d.held = (flags & FT_FLAGS_OPENED) != 0 && d.serial.empty() && d.description.empty();
        facts.devices.push_back(d);
    }
    return true;
}

// A library without the device information list: FT_ListDevices tells the strings by index.
bool listByIndex(const D2xxLibrary &lib, D2xxFacts &facts)
{
    DWORD count = 0;
    FT_STATUS s = lib.driver.listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    if (s != FT_OK) {
        facts.listProblem = "FT_ListDevices failed (" + link::statusName(s) + ")";
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        D2xxDevice d;
        d.index = static_cast<int>(i);
        char serial[FT_LIST_STRING_SIZE] = {}, description[FT_LIST_STRING_SIZE] = {};
        PVOID index = reinterpret_cast<PVOID>(static_cast<uintptr_t>(i));
        if (lib.driver.listDevices(index, serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) == FT_OK)
            d.serial = terminated(serial, sizeof serial);
        if (lib.driver.listDevices(index, description, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION) == FT_OK)
            d.description = terminated(description, sizeof description);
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
    facts.deviceList = lib.list.create != nullptr && lib.list.detail != nullptr;
    facts.driverVersionFunction = lib.driverVersion != nullptr;
    DWORD version = 0;
    if (lib.libraryVersion != nullptr && lib.libraryVersion(&version) == FT_OK) {
        facts.libraryVersionKnown = true;
        facts.libraryVersion = version;
    }
    if (!(facts.deviceList ? listDetailed(lib, facts) : listByIndex(lib, facts)))
        return;
    for (D2xxDevice &d : facts.devices) {
        d.candidate = !d.held && d.description == core::kMeterDescription;
        if (d.candidate)
            askDriver(lib, d);
    }
}

}  // namespace kplx::doctor
