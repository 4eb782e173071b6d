// The link over D2XX entry points: FTDI's library on Windows, bound as the utility binds it,
// or the simulator's own entry points natively.
#pragma once

#include "kplx/link/link.h"
#include "core/d2xx/driver_binding.h"

#include <memory>
#include <string>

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

// The library's name for a status ("FT_IO_ERROR"), as kplx says it.
std::string statusName(FT_STATUS status);

void bindDeviceListFunctions(DriverLookup lookup, void *context, DeviceListFunctions &functions);

// `clockScale`: Backend::clockScale (the simulator's time-scale behind its entry points).
std::unique_ptr<Backend> makeD2xxBackend(const DriverFunctions &functions, const OptionalDriverFunctions &optional,
                                         const DeviceListFunctions &list = DeviceListFunctions(), double clockScale = 1.0);

}  // namespace kplx::link
