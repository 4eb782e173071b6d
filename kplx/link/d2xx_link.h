// The link over D2XX entry points: FTDI's library on Windows, bound as the utility binds it,
// or the simulator's own entry points natively.
#pragma once

#include "kplx/link/link.h"
#include "core/d2xx/driver_binding.h"

#include <memory>
#include <string>
#include <vector>

namespace kplx::link {

// The device information list, bound by name by kplx only (the utility never asks where a device
// is): with it a device's USB location ID is known without opening it. And FT_OpenEx, which
// opens a device by that location (or by its serial number) rather than by an index that
// moves whenever a device comes or goes. Null where the library lacks them.
struct DeviceListFunctions {
    FtCreateDeviceInfoListFn create = nullptr;
    FtGetDeviceInfoDetailFn detail = nullptr;
    FtOpenExFn openEx = nullptr;
};

// Both halves of the device information list, or neither.
bool hasDeviceInfoList(const DeviceListFunctions &list);

// An entry of the library's device listing, told without opening the device.
struct D2xxEntry {
    int index = 0;                     // FT_Open's, for this listing
    FT_STATUS told = FT_OK;            // else the library's first refusal to tell of it
    std::string serial, description;   // each where the library told it
    DWORD flags = 0;                   // FT_GetDeviceInfoDetail's: none by index
    DWORD locationId = 0;              // 0: not told (open here, or listed by index)
    bool openHere = false;             // the listing holds this process's handle to it
    bool openElsewhere = false;        // flagged open and nothing else told: another program's
};

// By index, an entry's serial number and description are a call each. Opening needs both, so a
// refusal of the first may end the asking; a report of what is told asks on.
enum class AfterRefusal { stop, askOn };

// The devices: through the device information list where `list` has it (FT_CreateDeviceInfoList,
// then FT_GetDeviceInfoDetail of each entry), else through FT_ListDevices (the count, then each
// entry by index). Neither opens a device. Not FT_OK: the count was refused, nothing is listed.
FT_STATUS listD2xxDevices(const DriverFunctions &functions, const DeviceListFunctions &list, AfterRefusal afterRefusal,
                          std::vector<D2xxEntry> &entries);

// The library's name for a status ("FT_IO_ERROR"), as kplx says it.
std::string statusName(FT_STATUS status);

void bindDeviceListFunctions(DriverLookup lookup, void *context, DeviceListFunctions &functions);

// `clockScale`: Backend::clockScale (the simulator's time-scale behind its entry points).
std::unique_ptr<Backend> makeD2xxBackend(const DriverFunctions &functions, const OptionalDriverFunctions &optional,
                                         const DeviceListFunctions &list = DeviceListFunctions(), double clockScale = 1.0);

}  // namespace kplx::link
