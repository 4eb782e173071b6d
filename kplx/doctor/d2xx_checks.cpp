// kplx doctor's D2XX checks: the library, its devices and each candidate's driver, judged.
#include "kplx/doctor/d2xx_checks.h"

#include "core/identity.h"
#include "kplx/common/device_text.h"
#include "kplx/doctor/d2xx_facts.h"
#include "kplx/doctor/program.h"

#include <algorithm>
#include <cstdio>

namespace kplx::doctor {

namespace {

// Judges the gathered D2XX facts, each check a pure function of D2xxFacts returning one or more
// verdicts. d2xxChecks runs them in display order: the program, the library, the device list, held
// devices, one access verdict per candidate, then the COM ports. Only the library check fails for
// a missing library; devices, held and access warn with kNoLibrary and point back to it. The
// helpers loaded, freeCandidate and deviceName are shared so every check names a device and treats
// the library the same way.
const std::string kInstallDriver = "install FTDI's CDM driver package (the COM port driver and D2XX together, from "
                                   "ftdichip.com), then unplug the meter and plug it in again";
const std::string kNoLibrary = "not checked: the D2XX library is not loaded";

// A held device lists no serial, hence "device #index"; the location is added in hex only when
// nonzero, so index 2 with no serial at location 0x21 reads "device #2 at 0x21".
std::string deviceName(const D2xxDevice &d)
{
    std::string name = d.serial.empty() ? "device #" + std::to_string(d.index) : shownText(d.serial);
    if (d.locationId != 0) {
        char location[16];
        std::snprintf(location, sizeof location, "0x%X", d.locationId);
        name += std::string(" at ") + location;
    }
    return name;
}

// The library counts as loaded exactly when the path it was loaded from is known.
bool loaded(const D2xxFacts &f) { return !f.library.empty(); }

// True when some candidate opened; checkHeld uses it to choose between fail and warn.
bool freeCandidate(const D2xxFacts &f)
{
    return std::any_of(f.devices.begin(), f.devices.end(),
                       [](const D2xxDevice &d) { return d.candidate && d.openProblem.empty(); });
}

}  // namespace

Verdict checkD2xxLibrary(const D2xxFacts &f)
{
    // The only fail for a missing library: the later checks refer here instead of failing again.
    if (!loaded(f))
        return verdict("d2xx-library", State::fail, f.libraryProblem,
                       "install FTDI's D2XX driver: the CDM driver package from ftdichip.com (or Windows Update, with "
                       "the meter plugged in), then run kplx doctor again");
    // The version is told only when FT_GetLibraryVersion answered; otherwise the text says why it
    // is absent.
    std::string saw = f.library + (f.libraryVersionKnown ? ", version " + d2xxVersionText(f.libraryVersion)
                                                         : ", version not told (it has no FT_GetLibraryVersion)");
    std::vector<std::string> lacks;
    // Missing optional functions lower the verdict to warn, not fail; both gaps are joined with ";
    // and ".
    if (!f.latencyFunctions)
        lacks.push_back("FT_SetLatencyTimer and FT_GetLatencyTimer, so loads run at the bridge's own latency timer "
                        "(16 ms), about 14 % slower");
    if (!f.deviceList)
        lacks.push_back("FT_CreateDeviceInfoList and FT_GetDeviceInfoDetail, so -p cannot name a meter by its port");
    if (!lacks.empty())
        return verdict("d2xx-library", State::warn, saw + "; it lacks " + joined(lacks, "; and "),
                       "install FTDI's current CDM driver package (ftdichip.com)");
    return verdict("d2xx-library", State::ok, saw);
}

Verdict checkD2xxDevices(const D2xxFacts &f)
{
    const std::string plugIn = std::string("plug the meter in (its USB description reads \"") + core::kMeterDescription +
                               "\") and run kplx doctor again";
    if (!loaded(f))
        return verdict("devices", State::warn, kNoLibrary, "install FTDI's D2XX driver (see d2xx-library)");
    // A failed listing is judged before an empty list, since then the list says nothing.
    if (!f.listProblem.empty())
        return verdict("devices", State::fail, "the devices cannot be listed: " + f.listProblem,
                       "unplug the meter and plug it in again; if it stays so, " + kInstallDriver);
    if (f.devices.empty())
        return verdict("devices", State::warn, "the D2XX library lists no device", plugIn);
    std::vector<std::string> parts;
    for (const D2xxDevice &d : f.devices) {
        // A held device tells nothing beyond its index and location, so no description is shown
        // for it.
        if (d.held) {
            parts.push_back(deviceName(d) + " (open in another program: the library tells nothing of it)");
            continue;
        }
        parts.push_back(deviceName(d) + " (\"" + shownText(d.description) + "\")" + (d.candidate ? ": a meter candidate" : ""));
    }
    const std::string saw = joined(parts, "; ");
    // One another program holds may be the meter: the held check says so.
    if (std::none_of(f.devices.begin(), f.devices.end(), [](const D2xxDevice &d) { return d.candidate || d.held; }))
        return verdict("devices", State::warn, saw + "; none is a meter candidate", plugIn);
    return verdict("devices", State::ok, saw);
}

// FTDI's guide: the list tells nothing of a device another process has open. Whoever holds it
// is not named anywhere D2XX reaches, so the verdict names the usual holders.
Verdict checkHeld(const D2xxFacts &f)
{
    if (!loaded(f))
        return verdict("held", State::warn, kNoLibrary, "install FTDI's D2XX driver (see d2xx-library)");
    std::vector<std::string> held;
    for (const D2xxDevice &d : f.devices)
        if (d.held)
            held.push_back(deviceName(d));
    // No held device is ok whatever else the list shows.
    if (held.empty())
        return verdict("held", State::ok, "no device is open in another program");
    // The wording agrees with the count: one held device reads "is ... of it", more read "are ...
    // of them".
    const std::string saw = joined(held) + (held.size() == 1 ? " is" : " are") +
                            " open in another program, so the D2XX library tells nothing of " +
                            (held.size() == 1 ? "it" : "them") +
                            " (no serial number, no description). Programs that usually hold an FTDI bridge: a "
                            "terminal on its COM port (PuTTY, Tera Term, a serial monitor), FTDI's FT_Prog, another "
                            "loader or another kplx, or a service that keeps the COM port open";
    const std::string close = "close the program that has it (or unplug that device), then run kplx doctor again";
    // With no candidate that opened, the meter may be the held device, so this fails; with one
    // free, the load could still go ahead if the meter is named, so it only warns and offers -s.
    if (!freeCandidate(f))
        return verdict("held", State::fail, saw + "; the meter may be " + (held.size() == 1 ? "it" : "one of them"), close);
    return verdict("held", State::warn,
                   saw + "; while it may be a meter, kplx load without -s refuses to guess which meter to load",
                   close + "; or name the meter: kplx load -s SERIAL");
}

std::vector<Verdict> checkD2xxAccess(const D2xxFacts &f)
{
    std::vector<Verdict> verdicts;
    // Without the library one warn stands for all devices, none of which can be judged.
    if (!loaded(f))
        return {verdict("access", State::warn, kNoLibrary, "install FTDI's D2XX driver (see d2xx-library)")};
    for (const D2xxDevice &d : f.devices) {
        // Only candidates are judged: they alone were opened to ask their driver.
        if (!d.candidate)
            continue;
        if (!d.openProblem.empty()) {
            // This text must match the one gatherD2xxFacts sets for FT_DEVICE_NOT_OPENED; if they
            // differ, a busy meter gets the reinstall advice instead of the close-the-program one.
            const bool busy = d.openProblem == "another program has it open";
            verdicts.push_back(verdict("access", State::fail, "it cannot be opened: " + d.openProblem,
                                       busy ? "close the program that has it open (a terminal on its COM port, "
                                              "FT_Prog, another loader), then run kplx doctor again"
                                            : "unplug the meter and plug it in again; if it stays so, " + kInstallDriver,
                                       deviceName(d)));
            continue;
        }
        // An unknown driver version still counts as ok: the device opened.
        verdicts.push_back(verdict("access", State::ok,
                                   d.driverVersionKnown ? "it opens; its driver is version " + d2xxVersionText(d.driverVersion)
                                                        : "it opens (its driver's version is not told: the library "
                                                          "has no FT_GetDriverVersion)",
                                   "", deviceName(d)));
    }
    // Without candidates one ok verdict keeps the access check in the list.
    if (verdicts.empty())
        verdicts.push_back(verdict("access", State::ok, "no meter candidate is plugged in (checked when one is)"));
    return verdicts;
}

// FTDI's virtual COM port driver names its ports \Device\VCP<n> in the registry's
// HARDWARE\DEVICEMAP\SERIALCOMM. Such a port while D2XX lists nothing: the bridge has the COM
// port driver without D2XX.
Verdict checkComPorts(const D2xxFacts &f)
{
    // Unreadable serial ports are ok, not a warn: nothing is known against the bridge.
    if (!f.comPortsKnown)
        return verdict("com-ports", State::ok, "not known: the system's serial ports cannot be read");
    std::vector<std::string> ftdi;
    for (const ComPort &p : f.comPorts)
        if (p.device.compare(0, 11, "\\Device\\VCP") == 0)
            ftdi.push_back(p.name + " (" + p.device + ")");
    if (ftdi.empty())
        return verdict("com-ports", State::ok, "no FTDI COM port");
    const std::string ports = "FTDI COM port" + std::string(ftdi.size() == 1 ? " " : "s ") + joined(ftdi);
    // An FTDI COM port with no library, or a library listing no device, means the bridge has only
    // the COM port driver, so this fails: COM3 with the library loaded and no devices reads "FTDI
    // COM port COM3 (\Device\VCP0), but the D2XX library lists no device: ...".
    if (!loaded(f) || f.devices.empty())
        return verdict("com-ports", State::fail,
                       ports + (loaded(f) ? ", but the D2XX library lists no device"
                                          : ", but no D2XX library") +
                           ": the bridge has FTDI's virtual COM port driver without D2XX",
                       kInstallDriver);
    return verdict("com-ports", State::ok, ports + ", and D2XX lists the devices too");
}

std::vector<Verdict> d2xxChecks(const D2xxFacts &f)
{
    // The order here is the order shown, the program's check first.
    std::vector<Verdict> all{checkProgram(f.program), checkD2xxLibrary(f), checkD2xxDevices(f), checkHeld(f)};
    // Access may give several verdicts, one per candidate; they go between the held check and the
    // COM ports.
    std::vector<Verdict> access = checkD2xxAccess(f);
    all.insert(all.end(), access.begin(), access.end());
    all.push_back(checkComPorts(f));
    return all;
}

}  // namespace kplx::doctor
