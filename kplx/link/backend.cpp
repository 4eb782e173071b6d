// Which library kplx talks through: KPLX_BACKEND, else the platform's own.
#include "kplx/link/link.h"

#include "kplx/link/d2xx_link.h"
#if defined(KPLX_WITH_SIM_BACKEND)
#include "kplx/link/sim_backend.h"
#endif
#if defined(KPLX_WITH_LIBFTDI)
#include "kplx/link/ftdi_link.h"
#endif
#if defined(_WIN32)
#include "core/d2xx/driver_library.h"
#endif

#include <cstdlib>

namespace kplx::link {

namespace {

#if defined(_WIN32)
// The backend used when KPLX_BACKEND is unset or empty: D2XX on Windows, otherwise libftdi when
// built with it, else the simulator.
constexpr const char *kDefaultBackend = "d2xx";
#elif defined(KPLX_WITH_LIBFTDI)
constexpr const char *kDefaultBackend = "libftdi";
#else
constexpr const char *kDefaultBackend = "sim";
#endif

#if defined(_WIN32)
// The library is loaded from the system folder and bound by ordinal exactly as the utility
// does it.
std::unique_ptr<Backend> openD2xx(std::string &error)
{
    // Without the library no backend is made; the caller gets null and this message.
    if (!loadDriverLibrary()) {
        error = "cannot load the FTDI D2XX driver (" DRIVER_FILE_NAME " in the Windows system folder, "
                "with all the functions it needs): is the FTDI driver installed?";
        return nullptr;
    }
    DeviceListFunctions list;
    // The device-list functions are looked up by name through GetProcAddress; the lambda ignores
    // its ordinal argument.
    bindDeviceListFunctions(
        [](void *library, int, const char *name) {
            return reinterpret_cast<DriverProc>(GetProcAddress(static_cast<HMODULE>(library), name));
        },
        driverLibrary, list);
    return makeD2xxBackend(driver, driverOptional, list);
}
#endif

}  // namespace

std::unique_ptr<Backend> openBackend(std::string &error)
{
    // A set but empty KPLX_BACKEND falls back to the default as an unset one does.
    const char *chosen = std::getenv("KPLX_BACKEND");
    std::string name = chosen != nullptr && *chosen != '\0' ? chosen : kDefaultBackend;
#if defined(_WIN32)
    if (name == "d2xx")
        return openD2xx(error);
#endif
#if defined(KPLX_WITH_LIBFTDI)
    if (name == "libftdi")
        return makeFtdiBackend(error);
#endif
#if defined(KPLX_WITH_SIM_BACKEND)
    if (name == "sim")
        return makeSimBackend(error);
#endif
    // Reached for any name this build lacks, a default not compiled in included; the message lists
    // what it has, e.g. "KPLX_BACKEND=sim is not available in this build (it has: d2xx)".
    error = "KPLX_BACKEND=" + name + " is not available in this build (it has:";
#if defined(_WIN32)
    error += " d2xx";
#endif
#if defined(KPLX_WITH_LIBFTDI)
    error += " libftdi";
#endif
#if defined(KPLX_WITH_SIM_BACKEND)
    error += " sim";
#endif
    error += ")";
    return nullptr;
}

}  // namespace kplx::link
