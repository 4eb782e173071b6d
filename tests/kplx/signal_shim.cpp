// Preloaded into kplx by a test: raises the signal numbered in KPLX_TEST_SIGNAL_AT_FSYNC the
// first time the program flushes a file to disk, which kplx pack does once its temporary file
// is written and before it renames it into place; or the one in
// KPLX_TEST_SIGNAL_AT_EEPROM_READ the first time it asks a bridge for an EEPROM word; or the one in
// KPLX_TEST_SIGNAL_AT_FDATASYNC the first time it flushes a file's data (a load's first record in
// its log). So the signal comes at a known moment, not whenever a timer happens to fire.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

std::atomic<bool> raised{false};

constexpr uint8_t kReadEepromRequest = 0x90;

void raiseOnce(const char *variable)
{
    const char *signal = std::getenv(variable);
    if (signal != nullptr && !raised.exchange(true))
        raise(std::atoi(signal));
}

}  // namespace

extern "C" int fsync(int fd)
{
    raiseOnce("KPLX_TEST_SIGNAL_AT_FSYNC");
    return reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"))(fd);
}

// libusb's, as kplx's link reads the EEPROM (the declaration is libusb's own).
struct libusb_device_handle;
extern "C" int libusb_control_transfer(libusb_device_handle *handle, uint8_t requestType, uint8_t request,
                                       uint16_t value, uint16_t index, unsigned char *data, uint16_t length,
                                       unsigned int timeoutMs)
{
    if (request == kReadEepromRequest)
        raiseOnce("KPLX_TEST_SIGNAL_AT_EEPROM_READ");
    using Call = int (*)(libusb_device_handle *, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char *, uint16_t,
                         unsigned int);
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, "libusb_control_transfer"))(handle, requestType, request, value,
                                                                               index, data, length, timeoutMs);
}

// A load makes its first fdatasync once a record is appended to its log.
extern "C" int fdatasync(int fd)
{
    raiseOnce("KPLX_TEST_SIGNAL_AT_FDATASYNC");
    return reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"))(fd);
}
