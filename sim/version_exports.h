// FT_GetLibraryVersion and FT_GetDriverVersion of the simulated library: exported by name from
// the DLL, reached natively through lookupProc.
#pragma once

#include "sim/sim.h"

namespace sim {
namespace detail {

// The entry point of that name, or null when it is neither.
Proc versionProc(const char *name);

}  // namespace detail
}  // namespace sim
