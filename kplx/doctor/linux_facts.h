// Gathers what kplx doctor judges on Linux: the FTDI devices in sysfs and their nodes, ttys
// and udev entries, udev's rule files, this user, and the processes that matter. Reads only:
// no device is opened (a node is asked whether this user may open it), nothing is changed.
#pragma once

#include "kplx/doctor/facts.h"
#include "kplx/doctor/roots.h"

namespace kplx::doctor {

// Everything but the program's own facts and the libraries' versions, which the caller knows.
LinuxFacts gatherLinuxFacts(const DoctorRoots &roots);

}  // namespace kplx::doctor
