// Which meter a line, a record or an event is about: its serial number and where it is plugged
// in, as the system lists them, and its slot in the job. Made once, when a device is first
// chosen or seen (session/selection.h, identify), and carried from there in every report.
#pragma once

#include <string>

namespace kplx {

struct MeterIdentity {
    std::string serial;     // as the device has it ("" where it has none or could not say); shown escaped
    std::string location;   // where it is plugged in, as the system names it ("" where it does not say)
    std::string slot;       // its slot in the job ("" without a job, or outside its slots)

    std::string shownSerial() const;     // "" stays ""
    std::string shownLocation() const;
    std::string shownSlot() const;

    // "KP000001 at 1-2.3", "KP000001", "the device at 1-2" or "" (a message must name it then).
    std::string where() const;
    // As results name it, its slot first, where the operator finds the socket: "A1 KP000001 at 1-2.3".
    std::string name() const;
    // As the station names a plug-in: "KP000001 at 1-2.3", "a device without a serial number at 1-2.3".
    std::string described() const;
    // `text` after the slot's name, when it has a slot: "A1 KP000001".
    std::string withSlot(const std::string &text) const;
};

}  // namespace kplx
