// The version calls of the D2XX Programmer's Guide. Both give a version as 0x00MMmmbb (the
// build number in the lowest byte, then the minor and the major number; the top byte 0), and
// FTDI writes it with two hex digits each after the major: 0x00030215 is 3.02.15. The numbers
// are the simulator's own: a library and a driver numbered as FTDI's current ones are (3.x and
// 2.12.x). The guide does not say what FT_GetDriverVersion answers on a handle whose device is
// gone; like every call on such a handle here, it returns FT_IO_ERROR.
#include "sim/version_exports.h"

#include "sim/internal.h"
#include "sim/lock.h"
#include "core/d2xx/d2xx_versions.h"

#include <cstring>
#include <type_traits>

#if defined(_WIN32)
#define SIM_VERSION_ENTRY extern "C" FT_STATUS WINAPI
#else
#define SIM_VERSION_ENTRY static FT_STATUS
#endif

namespace {

constexpr DWORD kLibraryVersion = 0x00030216;   // 3.02.16
constexpr DWORD kDriverVersion = 0x00021236;    // 2.12.36

}  // namespace

// Needs no device (the guide: "This function returns D2XX DLL or library version number").
SIM_VERSION_ENTRY FT_GetLibraryVersion(LPDWORD version) {
    if (version == nullptr) return FT_INVALID_PARAMETER;
    *version = kLibraryVersion;
    return FT_OK;
}

// Needs an open device: the driver is asked through its handle.
SIM_VERSION_ENTRY FT_GetDriverVersion(FT_HANDLE handle, LPDWORD version) {
    sim::detail::Lock lock;
    sim::detail::ensureLoaded();
    sim::detail::applyTimeline();
    sim::detail::Device *d = sim::detail::byHandle(handle);
    if (d == nullptr) return sim::detail::byStaleHandle(handle) != nullptr ? FT_IO_ERROR : FT_INVALID_HANDLE;
    if (!d->plugged) return FT_IO_ERROR;
    if (version == nullptr) return FT_INVALID_PARAMETER;
    *version = kDriverVersion;
    return FT_OK;
}

static_assert(std::is_same<decltype(&FT_GetLibraryVersion), FtGetLibraryVersionFn>::value, "FT_GetLibraryVersion");
static_assert(std::is_same<decltype(&FT_GetDriverVersion), FtGetDriverVersionFn>::value, "FT_GetDriverVersion");

namespace sim {
namespace detail {

Proc versionProc(const char *name) {
    if (std::strcmp(name, "FT_GetLibraryVersion") == 0)
        return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(&FT_GetLibraryVersion));
    if (std::strcmp(name, "FT_GetDriverVersion") == 0)
        return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(&FT_GetDriverVersion));
    return nullptr;
}

}  // namespace detail
}  // namespace sim
