// Gathers what kplx doctor judges of the D2XX library (Windows, or the simulator natively):
// the functions it has, its version, the devices it lists and each meter candidate's driver
// version. Only a candidate is opened, for as long as that takes.
#pragma once

#include "kplx/doctor/facts.h"
#include "kplx/link/d2xx_link.h"
#include "core/d2xx/d2xx_versions.h"

namespace kplx::doctor {

struct D2xxLibrary {
    DriverFunctions driver;                       // every one bound
    OptionalDriverFunctions optional = {};
    link::DeviceListFunctions list;
    FtGetLibraryVersionFn libraryVersion = nullptr;
    FtGetDriverVersionFn driverVersion = nullptr;
};

// Binds FT_GetLibraryVersion and FT_GetDriverVersion by name, each where the library has it.
void bindVersionFunctions(DriverLookup lookup, void *context, D2xxLibrary &library);

// Fills everything of `facts` but the program, the library's path and the COM ports.
void gatherD2xxFacts(const D2xxLibrary &library, D2xxFacts &facts);

// 0x00MMmmbb as FTDI writes its versions: 3.02.16.
std::string d2xxVersionText(unsigned version);

}  // namespace kplx::doctor
