// The simulator's D2XX entry points, looked up as the driver library's would be by ordinal.
#pragma once

#include "core/d2xx/driver_binding.h"
#include "sim/sim.h"

inline DriverProc simProc(void *, int ordinal, const char *name)
{
    return reinterpret_cast<DriverProc>(sim::lookupProc(ordinal, name));
}
