// A meter's serial, location and slot in the forms kplx shows them.
#include "kplx/common/meter_identity.h"

#include "kplx/common/device_text.h"

namespace kplx {

std::string MeterIdentity::shownSerial() const { return shownText(serial); }
std::string MeterIdentity::shownLocation() const { return shownText(location); }
std::string MeterIdentity::shownSlot() const { return shownText(slot); }

std::string MeterIdentity::where() const
{
    // With no serial, a known location gives "the device at 1-2" and an unknown one gives "".
    if (serial.empty())
        return location.empty() ? "" : "the device at " + shownLocation();
    return shownSerial() + (location.empty() ? "" : " at " + shownLocation());
}

std::string MeterIdentity::name() const
{
    const std::string place = where();
    // An empty place stays empty, so a slot is never shown on its own.
    return place.empty() ? place : withSlot(place);
}

std::string MeterIdentity::described() const
{
    // Never empty: a missing serial is replaced by a phrase.
    const std::string name = serial.empty() ? "a device without a serial number" : shownSerial();
    return location.empty() ? name : name + " at " + shownLocation();
}

std::string MeterIdentity::withSlot(const std::string &text) const
{
    return slot.empty() ? text : shownSlot() + " " + text;
}

}  // namespace kplx
