// Gathers the D2XX facts on Windows: the library loaded as kplx loads it (from the system
// folder), the file it came from, and the serial ports the system has.
#pragma once

#include "kplx/doctor/facts.h"

namespace kplx::doctor {

D2xxFacts gatherWindowsFacts();

}  // namespace kplx::doctor
