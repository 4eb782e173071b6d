// The simulator as a backend: the devices configured from KPLX_SIM_CONFIG in this process.
#include "kplx/link/sim_backend.h"

#include "kplx/link/d2xx_link.h"
#include "sim/sim.h"

namespace kplx::link {

namespace {

DriverProc simProc(void *, int ordinal, const char *name)
{
    return reinterpret_cast<DriverProc>(sim::lookupProc(ordinal, name));
}

}  // namespace

std::unique_ptr<Backend> makeSimBackend(std::string &error)
{
    if (!sim::startFromEnvironment()) {
        error = "the simulator's configuration: " + sim::configError();
        return nullptr;
    }
    DriverFunctions functions;
    if (!bindDriverFunctions(simProc, nullptr, functions)) {
        error = "the simulator lacks a D2XX entry point";
        return nullptr;
    }
    OptionalDriverFunctions optional = {};
    bindOptionalDriverFunctions(simProc, nullptr, optional);
    DeviceListFunctions list;
    bindDeviceListFunctions(simProc, nullptr, list);
    // The station's looks and settling go by the simulated devices' clock, as they would by a
    // real bench's.
    return makeD2xxBackend(functions, optional, list, sim::timeScale());
}

}  // namespace kplx::link
