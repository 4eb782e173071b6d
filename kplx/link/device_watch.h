// When to look at the device list again: at once when the system tells of a device that came
// or went (libusb's hotplug events on Linux, where libusb has them), else after the period.
#pragma once

#include <memory>

namespace kplx::link {

// The kernel writes a new device's sysfs entry a file at a time after the event that tells of
// it, so a look is trusted only when the one before, this long earlier, saw the same: a wait
// is never cut shorter than this, whatever wakes it (the station's settle time).
constexpr unsigned kLeastWaitMs = 50;

class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;
    // Returns after `periodMs`, or sooner when a device may have come or gone, but not before
    // kLeastWaitMs (or `periodMs`, if shorter) has passed: events during a burst of plug-ins
    // keep the looks that far apart.
    virtual void wait(unsigned periodMs) = 0;
};

// With `usbEvents`, libusb's hotplug events where this build and the system have them (the
// libftdi backend); otherwise, or failing that, polling. A poll's periods are the devices'
// milliseconds, `clockScale` real ones each (Backend::clockScale).
std::unique_ptr<DeviceWatch> makeDeviceWatch(bool usbEvents, double clockScale = 1.0);

}  // namespace kplx::link
