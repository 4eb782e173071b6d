// The versions of libftdi1 and libusb as the libraries loaded at run time tell them.
#pragma once

#include "kplx/doctor/facts.h"

namespace kplx::doctor {

void gatherLibraryVersions(LinuxFacts &facts);

}  // namespace kplx::doctor
