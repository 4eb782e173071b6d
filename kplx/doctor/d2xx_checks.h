// kplx doctor's checks of the D2XX library and its devices (Windows): pure functions of the facts.
#pragma once

#include "kplx/doctor/facts.h"
#include "kplx/doctor/verdict.h"

#include <vector>

namespace kplx::doctor {

Verdict checkD2xxLibrary(const D2xxFacts &facts);
Verdict checkD2xxDevices(const D2xxFacts &facts);
Verdict checkHeld(const D2xxFacts &facts);
std::vector<Verdict> checkD2xxAccess(const D2xxFacts &facts);
Verdict checkComPorts(const D2xxFacts &facts);

// Every check, in the order they are shown (the program's first).
std::vector<Verdict> d2xxChecks(const D2xxFacts &facts);

}  // namespace kplx::doctor
