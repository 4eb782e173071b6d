// One emulated FT232R in front of a simulated device: its control requests (the standard ones
// libusb makes and FTDI's vendor requests libftdi makes), bulk OUT to the device as a byte
// stream, and bulk IN packets: two modem-status bytes and at most 62 data bytes each.
#pragma once

#include "sim/ft232r/descriptors.h"
#include "sim/internal.h"

#include <cstdint>

namespace sim {
namespace ft232r {

struct Setup {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

class Chip {
public:
    // The chip of one plug-in (`plugIn`: the device's plug-in count then) of a simulated device.
    Chip(int device, int plugIn) : device_(device), plugIn_(plugIn) {}

    int device() const { return device_; }
    int plugIn() const { return plugIn_; }
    bool plugged() const;   // this plug-in is still there (not pulled out, nor plugged in again)

    void open();    // the interface is claimed: the bridge starts at its defaults
    void close();   // released: the device model writes its outputs (a later plug-in is not touched)
    bool openFails() const;   // another program has it (open-fail, or held-from now)
    void claimRefused();      // a claim failed for it: the client's look (free-after-looks)

    // How the chip ends a control transfer: done; stalled (a request it does not know, or one
    // request-fail fails); or never, NAKing it (request-timeout) until the host gives up.
    enum class Answer { done, stall, never };
    // IN requests fill `in` (at most setup.length bytes). Counted by the device model.
    Answer control(const Setup &setup, const uint8_t *out, Bytes &in);
    // How long after it is asked the request is done: its round trip on the bus, and a slow
    // EEPROM's share a word (eeprom-delay-ms).
    double answerDelayMs(const Setup &setup) const;

    // Bytes of a bulk OUT transfer: what of them reaches the meter (`delivered`), and whether
    // the transfer fails or never completes (the write faults).
    detail::WriteFault bulkOut(const uint8_t *data, size_t size, size_t &delivered);

    // Fills a bulk IN transfer of `capacity` bytes, pending since `pendingSinceMs`, with the
    // packets the chip sends into it by now (see sim/bridge.h): a short packet, the status
    // bytes alone included, ends it. False when the transfer must wait. `error`: the errno the
    // transfer ends with instead (bulk-in-error), its bytes lost; else 0.
    bool bulkIn(size_t capacity, double pendingSinceMs, Bytes &in, int &error);

private:
    bool vendorOut(const Setup &s);
    bool vendorIn(const Setup &s, Bytes &in);
    bool standardIn(const Setup &s, Bytes &in);
    static Request kindOf(const Setup &s);

    int device_;
    int plugIn_;
    bool bulkInFailed_ = false;   // bulk-in-error has struck this plug-in
};

}  // namespace ft232r
}  // namespace sim
