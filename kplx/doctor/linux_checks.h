// kplx doctor's checks on Linux: each a pure function from the facts to its verdicts, one per
// system-wide question or one per meter candidate.
#pragma once

#include "kplx/doctor/facts.h"
#include "kplx/doctor/verdict.h"

#include <vector>

namespace kplx::doctor {

// The name kplx's udev rule has, in the package and in udev's folders.
constexpr const char kRuleName[] = "60-kplx.rules";

// A device kplx would open: an FT232R whose description is the meter's, or one that cannot
// tell what it is.
bool isMeterCandidate(const UsbDeviceFacts &device);

Verdict checkLibraries(const LinuxFacts &facts);
Verdict checkDevices(const LinuxFacts &facts);
Verdict checkUdevRule(const LinuxFacts &facts);
std::vector<Verdict> checkAccess(const LinuxFacts &facts);
std::vector<Verdict> checkPortInUse(const LinuxFacts &facts);
Verdict checkModemManager(const LinuxFacts &facts);
Verdict checkBrltty(const LinuxFacts &facts);
std::vector<Verdict> checkLatencyTimer(const LinuxFacts &facts);

// Every check, in the order they are shown.
std::vector<Verdict> linuxChecks(const LinuxFacts &facts);

}  // namespace kplx::doctor
