// Asks libftdi1 and libusb, as loaded, for their versions.
#include "kplx/doctor/library_versions.h"

#include <ftdi.h>
#include <libusb.h>

namespace kplx::doctor {

// Asks the loaded libftdi1 and libusb for their versions and stores them in the facts. A null
// libftdi version string is shown as "?", while libusb's three numbers are joined with dots.
void gatherLibraryVersions(LinuxFacts &facts)
{
    const ftdi_version_info ftdi = ftdi_get_library_version();
    facts.libftdiVersion = ftdi.version_str != nullptr ? ftdi.version_str : "?";
    facts.libftdiMajor = ftdi.major;
    facts.libftdiMinor = ftdi.minor;
    const libusb_version *usb = libusb_get_version();
    facts.libusbVersion = std::to_string(usb->major) + "." + std::to_string(usb->minor) + "." + std::to_string(usb->micro);
}

}  // namespace kplx::doctor
