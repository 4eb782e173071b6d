// The D2XX entry points: the thirteen the utility binds by ordinal and those clients bind by
// name. In the DLL they are the exports (named and numbered by the .def file); natively they
// are reached only through procByOrdinal and lookupProc.
//
// Which calls make the driver talk to the chip. FTDI's D2XX Programmer's Guide says what each
// function does to "the device" but not which USB requests it sends; libftdi1's source, which
// sends FTDI's vendor requests itself, shows one request for each setting. So: FT_SetBaudRate,
// FT_SetDataCharacteristics, FT_SetFlowControl, FT_ClrDtr, FT_SetLatencyTimer and
// FT_GetLatencyTimer make one request each (libftdi1: ftdi_set_baudrate, ftdi_set_line_property,
// ftdi_setflowctrl, ftdi_setdtr, ftdi_set_latency_timer, ftdi_get_latency_timer); FT_Purge one
// for each direction asked (ftdi_tciflush, ftdi_tcoflush); FT_SetChars two, the event and the
// error character (ftdi_set_event_char, ftdi_set_error_char); FT_EE_Read one a 16-bit word, 64
// on an FT232R (ftdi_read_eeprom). Each costs a round trip (sim/requests.cpp). The driver
// answers from what it holds: FT_Read and FT_GetQueueStatus (the guide: the bytes "in the
// receive queue", which the driver keeps filled from the chip's bulk packets), FT_SetTimeouts,
// FT_GetDeviceInfo and the listings. The guide is silent on what FT_Open and FT_Close send;
// they are charged nothing (kplx and the utility open a port once a load). FT_Write is a bulk
// transfer, timed by the wire.
//
// A request the chip refuses (request-fail) makes the call return FT_IO_ERROR: the guide
// gives each function only "FT_OK if successful, otherwise an FT error code", and
// FT_IO_ERROR is its code for a failed transfer. A call refused whole (status-fail, and
// purge-fail and timeouts-fail, which are FT_IO_ERROR) returns the status named, any of the
// guide's FT_STATUS values: the guide's return values for each are the same two lines, and a
// refused call changes nothing, as no call the guide describes half-succeeds.
#include "sim/eeprom.h"
#include "sim/internal.h"
#include "sim/lock.h"
#include "sim/version_exports.h"
#include "core/d2xx/d2xx.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(_WIN32)
#define SIM_ENTRY extern "C" FT_STATUS WINAPI
#else
#define SIM_ENTRY static FT_STATUS
#endif

using sim::Call;
using sim::Request;
using sim::detail::Device;
using sim::detail::state;

namespace {

constexpr DWORD kListByIndex = 0x40000000UL;
constexpr DWORD kListAll = 0x20000000UL;
constexpr DWORD kBySerial = 1;
constexpr DWORD kByDescription = 2;
constexpr DWORD kByLocation = 4;
constexpr size_t kListStringSize = 64;
constexpr size_t kInfoSerialSize = 16;
constexpr size_t kInfoDescriptionSize = 64;
// The simulated library's own ordinals for the functions that clients bind by name (the same
// numbers as in CMakeLists.txt's export table).
constexpr int kOrdinalSetLatencyTimer = 70;
constexpr int kOrdinalGetLatencyTimer = 71;
constexpr int kOrdinalSetChars = 72;
constexpr int kOrdinalCreateDeviceInfoList = 73;
constexpr int kOrdinalGetDeviceInfoDetail = 74;
constexpr int kOrdinalOpenEx = 75;
constexpr int kOrdinalGetQueueStatus = 76;
constexpr int kEepromWords = 64;   // the FT232R's 128 bytes

// Every entry point first loads the configuration and applies the plug-ins and pull-outs due.
void catchUp() {
    sim::detail::ensureLoaded();
    sim::detail::applyTimeline();
}

// The handle's device, or why there is none usable. A handle of a device pulled out (or of
// an earlier plug-in of it) fails with FT_IO_ERROR until it is closed.
FT_STATUS usable(FT_HANDLE handle, Device *&device) {
    catchUp();
    device = sim::detail::byHandle(handle);
    if (device == nullptr) return sim::detail::byStaleHandle(handle) != nullptr ? FT_IO_ERROR : FT_INVALID_HANDLE;
    return device->plugged ? FT_OK : FT_IO_ERROR;
}

// status-fail: what a call the configuration fails returns instead of doing anything (FT_OK:
// it runs). Every call counts, a failed one too; from several that have come, the one with the
// latest FROM. The guide gives each function "FT_OK if successful, otherwise an FT error code"
// and no more: which code, and from when, is the test's to say.
FT_STATUS refused(Device &d, Call call) {
    const int use = d.callsSincePlugIn[static_cast<int>(call)]++;
    FT_STATUS status = FT_OK;
    int latest = -1;
    for (const sim::Faults::StatusFailure &f : d.config.faults.statusFails) {
        if (f.call == call && use >= f.fromCall && f.fromCall >= latest) {
            status = f.status;
            latest = f.fromCall;
        }
    }
    return status;
}

// A listing concerns every device present: each counts the call, and the first in the
// listing's order that fails it makes it fail.
FT_STATUS refusedListing(Call call) {
    FT_STATUS status = FT_OK;
    for (Device &d : state().devices) {
        if (!d.plugged) continue;
        const FT_STATUS s = refused(d, call);
        if (status == FT_OK) status = s;
    }
    return status;
}

// A read waits for its bytes or its timeout, and fails if the device is pulled out meanwhile.
FT_STATUS readBytes(FT_HANDLE handle, uint8_t *buffer, DWORD count, DWORD &got, sim::detail::Lock &lock) {
    got = 0;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s != FT_OK || count == 0) return s;
    double timeout = d->port.readTimeoutMs != 0 ? d->port.readTimeoutMs : sim::detail::kEndlessReadMs;
    double deadline = sim::nowMs() + timeout;
    for (;;) {
        bool pieceEnded = false;
        const bool held = sim::detail::replyStillHeld(*d);   // answer-when: look again shortly
        got += static_cast<DWORD>(sim::detail::takeReadable(*d, buffer + got, count - got, sim::nowMs(), true, pieceEnded));
        if (got == count || pieceEnded) return FT_OK;
        double next = d->bridge.host().empty() ? d->bridge.nextSendMs() : d->bridge.host().front().atMs;
        if (held) next = std::min(next, sim::nowMs() + 10);
        bool timesOut = next > deadline;
        double until = timesOut ? deadline : next;
        if (d->pullOutMs <= until) {
            until = d->pullOutMs;
            timesOut = false;
        }
        sim::detail::waitUntil(until, &lock);
        // The lock may have been let go: the device may have gone, or come back as a new one.
        s = usable(handle, d);
        if (s != FT_OK) return s;
        if (timesOut) {
            if (got == 0) d->readsTimedOut += 1;
            return FT_OK;
        }
    }
}

// The round trip of the `count` requests an entry point has just made (their effect already
// done, unless one failed): the lock is let go meanwhile. Then FT_IO_ERROR if one failed, or
// the handle's status if the device went in the meantime.
FT_STATUS spend(FT_HANDLE handle, Device *&d, int count, bool ok, sim::detail::Lock &lock) {
    if (count > 0) sim::detail::waitUntil(sim::nowMs() + sim::detail::requestMs(count), &lock);
    FT_STATUS s = usable(handle, d);
    if (s != FT_OK) return s;
    return ok ? FT_OK : FT_IO_ERROR;
}

const std::string *listString(const Device &d, DWORD flags) {
    if ((flags & kBySerial) != 0) return &d.config.eeprom.serialNumber;
    return &d.config.eeprom.description;
}

// A device found by FT_Open or FT_OpenEx: not open already, here or in another program.
FT_STATUS openFound(Device &d, FT_HANDLE *handle) {
    if (d.handle != 0 || sim::detail::heldElsewhere(d, sim::nowMs())) return FT_DEVICE_NOT_OPENED;
    d.handle = sim::detail::newHandle();
    sim::detail::handleOpened(d);
    sim::detail::openDevice(d, true);   // the driver keeps a read pending
    *handle = reinterpret_cast<FT_HANDLE>(d.handle);
    return FT_OK;
}

// The first present device, in the listing's order, that FT_OpenEx's argument names.
Device *named(PVOID arg, DWORD flags) {
    std::deque<Device> &devices = state().devices;
    for (size_t index = 0; index < devices.size(); ++index) {
        Device &d = devices[index];
        if (!d.plugged) continue;
        if (flags == kByLocation) {
            const uint32_t locId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
            if (locId != 0 && sim::locationId(sim::usbPort(static_cast<int>(index))) == locId) return &d;
        } else if (*listString(d, flags) == static_cast<const char *>(arg)) {
            return &d;
        }
    }
    return nullptr;
}

}  // namespace

SIM_ENTRY FT_Open(int deviceNumber, FT_HANDLE *handle) {
    sim::detail::Lock lock;
    catchUp();
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    Device *d = sim::detail::listed(deviceNumber);
    if (d == nullptr) return FT_DEVICE_NOT_FOUND;
    const FT_STATUS s = refused(*d, Call::open);
    return s != FT_OK ? s : openFound(*d, handle);
}

// FT_OpenEx, after the D2XX Programmer's Guide: the device named by its serial number or its
// description (pvArg1 a null-terminated string: FT_OPEN_BY_SERIAL_NUMBER, FT_OPEN_BY_DESCRIPTION)
// or by its location ID (pvArg1 the value itself: FT_OPEN_BY_LOCATION). The guide names no
// status but FT_OK ("otherwise an FT error code"); these are FT_Open's: FT_DEVICE_NOT_FOUND
// when no device present matches, FT_DEVICE_NOT_OPENED when the one that does is open here or
// in another program. The guide is silent on other flags, a null string and two devices that
// match: FT_INVALID_PARAMETER for the first two, the first in the listing's order for the last.
SIM_ENTRY FT_OpenEx(PVOID arg, DWORD flags, FT_HANDLE *handle) {
    sim::detail::Lock lock;
    catchUp();
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    if (flags != kBySerial && flags != kByDescription && flags != kByLocation) return FT_INVALID_PARAMETER;
    if (flags != kByLocation && arg == nullptr) return FT_INVALID_PARAMETER;
    Device *d = named(arg, flags);
    if (d == nullptr) return FT_DEVICE_NOT_FOUND;
    const FT_STATUS s = refused(*d, Call::openEx);
    return s != FT_OK ? s : openFound(*d, handle);
}

SIM_ENTRY FT_Close(FT_HANDLE handle) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    if (usable(handle, d) == FT_INVALID_HANDLE) return FT_INVALID_HANDLE;
    if (d == nullptr) {
        // A handle of an earlier plug-in: released, and the device as it is now left alone.
        Device *old = sim::detail::byStaleHandle(handle);
        std::vector<uintptr_t> &stale = old->staleHandles;
        stale.erase(std::find(stale.begin(), stale.end(), reinterpret_cast<uintptr_t>(handle)));
        sim::detail::handleClosed(reinterpret_cast<uintptr_t>(handle));
        old->calls.push_back("close");
        if (!sim::detail::releaseIfFinished(*old)) sim::detail::writeDeviceOutputs(*old);
        return FT_OK;
    }
    // An unplugged device's handle is released all the same.
    sim::detail::handleClosed(d->handle);
    d->handle = 0;
    sim::detail::closeDevice(*d);
    sim::detail::releaseIfFinished(*d);
    return FT_OK;
}

SIM_ENTRY FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesReturned) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (bytesReturned != nullptr) *bytesReturned = 0;
    if (s == FT_OK) s = refused(*d, Call::read);
    if (s != FT_OK) return s;
    if (buffer == nullptr || bytesReturned == nullptr) return FT_INVALID_PARAMETER;
    return readBytes(handle, static_cast<uint8_t *>(buffer), bytesToRead, *bytesReturned, lock);
}

SIM_ENTRY FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (s == FT_OK) s = refused(*d, Call::write);
    if (s != FT_OK) return s;
    if (buffer == nullptr || bytesWritten == nullptr) return FT_INVALID_PARAMETER;
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    size_t delivered = 0;
    const sim::detail::WriteFault fault = sim::detail::writeFault(*d, bytes, bytesToWrite, delivered);
    // The guide names no code for a write the device did not take; FT_IO_ERROR is its code for
    // a failed transfer.
    if (fault == sim::detail::WriteFault::fails) return FT_IO_ERROR;
    sim::detail::deliver(*d, bytes, delivered, sim::nowMs());
    if (fault == sim::detail::WriteFault::cutShort) {
        // The rest never leaves: the call returns once its write timeout has passed (0 waits
        // without end; capped as reads are), FT_OK with the count it wrote. The guide is silent
        // on a write that times out; this is what it says of FT_Read's timeout.
        const double timeout = d->port.writeTimeoutMs != 0 ? d->port.writeTimeoutMs : sim::detail::kEndlessReadMs;
        sim::detail::waitUntil(sim::nowMs() + timeout, &lock);
        s = usable(handle, d);
        if (s != FT_OK) return s;
    }
    *bytesWritten = static_cast<DWORD>(delivered);
    return FT_OK;
}

SIM_ENTRY FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::setBaudRate);
    if (s != FT_OK) return s;
    // The FT232R's divisors reach from 183 baud to 3 Mbaud.
    if (baudRate < 183 || baudRate > 3000000) return FT_INVALID_BAUD_RATE;
    const bool ok = sim::detail::request(*d, Request::baudRate);
    if (ok) d->port.baudRate = baudRate;
    return spend(handle, d, 1, ok, lock);
}

SIM_ENTRY FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::setDataCharacteristics);
    if (s != FT_OK) return s;
    if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
        return FT_INVALID_PARAMETER;
    const bool ok = sim::detail::request(*d, Request::data);
    if (ok) {
        d->port.wordLength = wordLength;
        d->port.stopBits = stopBits;
        d->port.parity = parity;
    }
    return spend(handle, d, 1, ok, lock);
}

SIM_ENTRY FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR, UCHAR) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::setFlowControl);
    if (s != FT_OK) return s;
    const bool ok = sim::detail::request(*d, Request::flowControl);
    if (ok) d->port.flowControl = flowControl;
    return spend(handle, d, 1, ok, lock);
}

SIM_ENTRY FT_ClrDtr(FT_HANDLE handle) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::clrDtr);
    if (s != FT_OK) return s;
    const bool ok = sim::detail::request(*d, Request::modemControl);
    if (ok) d->port.dtrCleared = true;
    return spend(handle, d, 1, ok, lock);
}

SIM_ENTRY FT_Purge(FT_HANDLE handle, ULONG mask) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::purge);   // purge-fail among them: nothing asked of the chip
    if (s != FT_OK) return s;
    bool ok = true;
    int count = 0;
    if ((mask & FT_PURGE_RX) != 0) {
        ++count;
        ok = sim::detail::request(*d, Request::purgeRx);
        if (ok) {
            d->bridge.purge(sim::nowMs());   // what is still on the wire arrives after the purge
            ++d->port.rxPurges;
        }
    }
    if (ok && (mask & FT_PURGE_TX) != 0) {
        ++count;
        ok = sim::detail::request(*d, Request::purgeTx);
        if (ok) ++d->port.txPurges;   // writes reach the meter at once
    }
    return spend(handle, d, count, ok, lock);
}

SIM_ENTRY FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::setTimeouts);   // timeouts-fail among them: the old ones stay
    if (s != FT_OK) return s;
    d->port.readTimeoutMs = readTimeout;
    d->port.writeTimeoutMs = writeTimeout;
    return FT_OK;
}

SIM_ENTRY FT_ListDevices(PVOID arg1, PVOID arg2, DWORD flags) {
    sim::detail::Lock lock;
    catchUp();
    if (sim::listingFails()) return FT_IO_ERROR;   // list-fail: the guide names no code for it
    if (FT_STATUS s = refusedListing(Call::listDevices); s != FT_OK) return s;
    int count = sim::detail::listedCount();
    if ((flags & FT_LIST_NUMBER_ONLY) != 0) {
        if (arg1 == nullptr) return FT_INVALID_PARAMETER;
        *static_cast<DWORD *>(arg1) = static_cast<DWORD>(count);
        return FT_OK;
    }
    if ((flags & (kBySerial | kByDescription)) == 0) return FT_NOT_SUPPORTED;
    if ((flags & kListByIndex) != 0) {
        if (arg2 == nullptr) return FT_INVALID_PARAMETER;
        DWORD index = static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg1));
        Device *d = index < static_cast<DWORD>(count) ? sim::detail::listed(static_cast<int>(index)) : nullptr;
        if (d == nullptr) return FT_DEVICE_NOT_FOUND;
        sim::detail::copyBounded(static_cast<char *>(arg2), *listString(*d, flags), kListStringSize);
        return FT_OK;
    }
    if ((flags & kListAll) != 0) {
        if (arg1 == nullptr || arg2 == nullptr) return FT_INVALID_PARAMETER;
        char **buffers = static_cast<char **>(arg1);
        for (int i = 0; i < count; ++i) {
            if (buffers[i] == nullptr) return FT_INVALID_PARAMETER;
            sim::detail::copyBounded(buffers[i], *listString(*sim::detail::listed(i), flags), kListStringSize);
        }
        *static_cast<DWORD *>(arg2) = static_cast<DWORD>(count);
        return FT_OK;
    }
    return FT_NOT_SUPPORTED;
}

SIM_ENTRY FT_EE_Read(FT_HANDLE handle, PFT_PROGRAM_DATA data) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::eeRead);
    if (s != FT_OK) return s;
    if (data == nullptr) return FT_INVALID_PARAMETER;
    // A word a request until one fails; an EEPROM that cannot be read fails at the first.
    const sim::Faults &f = d->config.faults;
    const bool unreadable = f.eepromReadFails || (f.eepromFailFromOpen >= 0 && d->opens - 1 >= f.eepromFailFromOpen);
    bool ok = true;
    int words = 0;
    while (ok && words < (unreadable ? 1 : kEepromWords)) {
        ++words;
        ok = sim::detail::request(*d, Request::eepromRead);
    }
    // A slow EEPROM answers late: the device may be pulled out meanwhile.
    sim::detail::waitUntil(sim::nowMs() + f.eepromDelayMs + sim::detail::requestMs(words), &lock);
    s = usable(handle, d);
    if (s != FT_OK) return s;
    const sim::Faults &now = d->config.faults;
    if (!ok || unreadable || now.eepromBadChecksum) return FT_EEPROM_READ_FAILED;
    return sim::detail::fillProgramData(d->config.eeprom, data, !now.eepromPartial);
}

SIM_ENTRY FT_GetDeviceInfo(FT_HANDLE handle, FT_DEVICE *type, LPDWORD id, PCHAR serialNumber, PCHAR description,
                           LPVOID) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::getDeviceInfo);
    if (s != FT_OK) return s;
    if (type == nullptr || id == nullptr || serialNumber == nullptr || description == nullptr)
        return FT_INVALID_PARAMETER;
    *type = FT_DEVICE_232R;
    *id = (static_cast<DWORD>(d->config.eeprom.vendorId) << 16) | d->config.eeprom.productId;
    sim::detail::copyBounded(serialNumber, d->config.eeprom.serialNumber, kInfoSerialSize);
    sim::detail::copyBounded(description, d->config.eeprom.description, kInfoDescriptionSize);
    return FT_OK;
}

SIM_ENTRY FT_SetLatencyTimer(FT_HANDLE handle, UCHAR latencyMs) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::setLatencyTimer);
    if (s != FT_OK) return s;
    // 1 to 255 ms (FTDI's latency-timer notes); 0 is no period at all.
    if (latencyMs < 1) return FT_INVALID_PARAMETER;
    const bool ok = sim::detail::request(*d, Request::setLatency);
    if (ok) {
        d->bridge.setLatency(latencyMs, sim::nowMs());
        d->port.latencySets.push_back(latencyMs);
        d->calls.push_back("latency " + std::to_string(latencyMs));
    }
    return spend(handle, d, 1, ok, lock);
}

SIM_ENTRY FT_GetLatencyTimer(FT_HANDLE handle, UCHAR *latencyMs) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::getLatencyTimer);
    if (s != FT_OK) return s;
    if (latencyMs == nullptr) return FT_INVALID_PARAMETER;
    const bool ok = sim::detail::request(*d, Request::getLatency);
    const uint8_t value = d->bridge.latency();
    s = spend(handle, d, 1, ok, lock);
    if (s == FT_OK) *latencyMs = value;
    return s;
}

SIM_ENTRY FT_SetChars(FT_HANDLE handle, UCHAR eventChar, UCHAR eventCharEnabled, UCHAR, UCHAR) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::setChars);
    if (s != FT_OK) return s;
    bool ok = sim::detail::request(*d, Request::eventChar);
    if (ok) {
        d->bridge.setEventChar(eventChar, eventCharEnabled != 0, sim::nowMs());
        d->port.eventChars.push_back(eventCharEnabled != 0 ? eventChar : -1);
    }
    const int count = ok ? 2 : 1;
    ok = ok && sim::detail::request(*d, Request::errorChar);   // ignored by the model
    return spend(handle, d, count, ok, lock);
}

// The bytes the driver holds for the caller, as FT_Read would give them now: no request.
SIM_ENTRY FT_GetQueueStatus(FT_HANDLE handle, LPDWORD rxBytes) {
    sim::detail::Lock lock;
    Device *d = nullptr;
    FT_STATUS s = usable(handle, d);
    if (s == FT_OK) s = refused(*d, Call::getQueueStatus);
    if (s != FT_OK) return s;
    if (rxBytes == nullptr) return FT_INVALID_PARAMETER;
    sim::detail::replyStillHeld(*d);
    const double now = sim::nowMs();
    d->bridge.advance(now);
    sim::detail::noteDeliveries(*d);
    DWORD n = 0;
    for (const sim::detail::Bridge::Byte &b : d->bridge.host()) n += b.atMs <= now ? 1 : 0;
    *rxBytes = n;
    return FT_OK;
}

// The device information list, after the D2XX Programmer's Guide (FT_CreateDeviceInfoList,
// FT_GetDeviceInfoDetail): a snapshot of the devices present, which later changes do not touch
// until the list is made again. "Location ID information is not returned for devices that are
// open when FT_CreateDeviceInfoList is called"; for a device open in another process (here:
// open-fail, or held-from) the flags say it is open "but other fields will be unpopulated".
SIM_ENTRY FT_CreateDeviceInfoList(LPDWORD numDevs) {
    sim::detail::Lock lock;
    catchUp();
    if (numDevs == nullptr) return FT_INVALID_PARAMETER;
    if (sim::listingFails()) return FT_IO_ERROR;   // list-fail; the list made last stays
    if (FT_STATUS s = refusedListing(Call::createDeviceInfoList); s != FT_OK) return s;
    std::vector<sim::detail::InfoNode> list;
    // In the listing's order: the present devices in the order of adding.
    for (size_t index = 0; index < state().devices.size(); ++index) {
        const Device &d = state().devices[index];
        if (!d.plugged) continue;
        sim::detail::InfoNode n;
        n.device = index;
        if (sim::detail::heldElsewhere(d, sim::nowMs())) {
            n.flags = FT_FLAGS_OPENED;
            n.type = FT_DEVICE_UNKNOWN;
        } else {
            n.flags = d.handle != 0 ? FT_FLAGS_OPENED : 0;   // full speed: FT_FLAGS_HISPEED never
            n.type = FT_DEVICE_232R;
            n.id = (static_cast<uint32_t>(d.config.eeprom.vendorId) << 16) | d.config.eeprom.productId;
            n.locId = d.handle != 0 ? 0 : sim::locationId(sim::usbPort(static_cast<int>(index)));
            n.serial = d.config.eeprom.serialNumber;
            n.description = d.config.eeprom.description;
            n.handle = d.handle;
        }
        list.push_back(n);
    }
    state().infoList = list;
    *numDevs = static_cast<DWORD>(list.size());
    sim::detail::timelineAtLook();   // plug-in-after-looks, free-after-looks
    return FT_OK;
}

SIM_ENTRY FT_GetDeviceInfoDetail(DWORD index, LPDWORD flags, LPDWORD type, LPDWORD id, LPDWORD locId,
                                 LPVOID serialNumber, LPVOID description, FT_HANDLE *handle) {
    sim::detail::Lock lock;
    catchUp();
    const std::vector<sim::detail::InfoNode> &list = state().infoList;
    if (index >= list.size()) return FT_DEVICE_NOT_FOUND;
    if (list[index].device < state().devices.size()) {
        // The entry's device, however it has come and gone since the list was made.
        const FT_STATUS s = refused(state().devices[list[index].device], Call::getDeviceInfoDetail);
        if (s != FT_OK) return s;
    }
    if (flags == nullptr || type == nullptr || id == nullptr || locId == nullptr || serialNumber == nullptr ||
        description == nullptr || handle == nullptr)
        return FT_INVALID_PARAMETER;
    const sim::detail::InfoNode &n = list[index];
    *flags = n.flags;
    *type = n.type;
    *id = n.id;
    *locId = n.locId;
    sim::detail::copyBounded(static_cast<char *>(serialNumber), n.serial, FT_INFO_SERIAL_SIZE);
    sim::detail::copyBounded(static_cast<char *>(description), n.description, FT_INFO_DESCRIPTION_SIZE);
    *handle = reinterpret_cast<FT_HANDLE>(n.handle);
    return FT_OK;
}

// The entry points must match the types the client binds them as, calling convention included.
static_assert(std::is_same<decltype(&FT_Open), FtOpenFn>::value, "FT_Open");
static_assert(std::is_same<decltype(&FT_Close), FtCloseFn>::value, "FT_Close");
static_assert(std::is_same<decltype(&FT_Read), FtReadFn>::value, "FT_Read");
static_assert(std::is_same<decltype(&FT_Write), FtWriteFn>::value, "FT_Write");
static_assert(std::is_same<decltype(&FT_SetBaudRate), FtSetBaudRateFn>::value, "FT_SetBaudRate");
static_assert(std::is_same<decltype(&FT_SetDataCharacteristics), FtSetDataCharacteristicsFn>::value, "FT_SetDataCharacteristics");
static_assert(std::is_same<decltype(&FT_SetFlowControl), FtSetFlowControlFn>::value, "FT_SetFlowControl");
static_assert(std::is_same<decltype(&FT_ClrDtr), FtClrDtrFn>::value, "FT_ClrDtr");
static_assert(std::is_same<decltype(&FT_Purge), FtPurgeFn>::value, "FT_Purge");
static_assert(std::is_same<decltype(&FT_SetTimeouts), FtSetTimeoutsFn>::value, "FT_SetTimeouts");
static_assert(std::is_same<decltype(&FT_ListDevices), FtListDevicesFn>::value, "FT_ListDevices");
static_assert(std::is_same<decltype(&FT_EE_Read), FtEeReadFn>::value, "FT_EE_Read");
static_assert(std::is_same<decltype(&FT_GetDeviceInfo), FtGetDeviceInfoFn>::value, "FT_GetDeviceInfo");
static_assert(std::is_same<decltype(&FT_SetLatencyTimer), FtSetLatencyTimerFn>::value, "FT_SetLatencyTimer");
static_assert(std::is_same<decltype(&FT_GetLatencyTimer), FtGetLatencyTimerFn>::value, "FT_GetLatencyTimer");
static_assert(std::is_same<decltype(&FT_SetChars), FtSetCharsFn>::value, "FT_SetChars");
static_assert(std::is_same<decltype(&FT_CreateDeviceInfoList), FtCreateDeviceInfoListFn>::value, "FT_CreateDeviceInfoList");
static_assert(std::is_same<decltype(&FT_GetDeviceInfoDetail), FtGetDeviceInfoDetailFn>::value, "FT_GetDeviceInfoDetail");
static_assert(std::is_same<decltype(&FT_OpenEx), FtOpenExFn>::value, "FT_OpenEx");
static_assert(std::is_same<decltype(&FT_GetQueueStatus), FtGetQueueStatusFn>::value, "FT_GetQueueStatus");

namespace sim {

namespace {

struct Entry {
    int ordinal;
    const char *name;
    Proc proc;
};

// Through void (*)(), the generic function pointer type, which the compilers accept quietly.
template <typename F> Proc asProc(F f) { return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(f)); }

const Entry kEntries[] = {
    {FT_ORDINAL_OPEN, "FT_Open", asProc(&FT_Open)},
    {FT_ORDINAL_CLOSE, "FT_Close", asProc(&FT_Close)},
    {FT_ORDINAL_READ, "FT_Read", asProc(&FT_Read)},
    {FT_ORDINAL_WRITE, "FT_Write", asProc(&FT_Write)},
    {FT_ORDINAL_SET_BAUD_RATE, "FT_SetBaudRate", asProc(&FT_SetBaudRate)},
    {FT_ORDINAL_SET_DATA_CHARACTERISTICS, "FT_SetDataCharacteristics", asProc(&FT_SetDataCharacteristics)},
    {FT_ORDINAL_SET_FLOW_CONTROL, "FT_SetFlowControl", asProc(&FT_SetFlowControl)},
    {FT_ORDINAL_CLR_DTR, "FT_ClrDtr", asProc(&FT_ClrDtr)},
    {FT_ORDINAL_PURGE, "FT_Purge", asProc(&FT_Purge)},
    {FT_ORDINAL_SET_TIMEOUTS, "FT_SetTimeouts", asProc(&FT_SetTimeouts)},
    {FT_ORDINAL_LIST_DEVICES, "FT_ListDevices", asProc(&FT_ListDevices)},
    {FT_ORDINAL_EE_READ, "FT_EE_Read", asProc(&FT_EE_Read)},
    {FT_ORDINAL_GET_DEVICE_INFO, "FT_GetDeviceInfo", asProc(&FT_GetDeviceInfo)},
    // Reached by name only; the ordinals are the DLL's own (see CMakeLists.txt).
    {kOrdinalSetLatencyTimer, "FT_SetLatencyTimer", asProc(&FT_SetLatencyTimer)},
    {kOrdinalGetLatencyTimer, "FT_GetLatencyTimer", asProc(&FT_GetLatencyTimer)},
    {kOrdinalSetChars, "FT_SetChars", asProc(&FT_SetChars)},
    {kOrdinalCreateDeviceInfoList, "FT_CreateDeviceInfoList", asProc(&FT_CreateDeviceInfoList)},
    {kOrdinalGetDeviceInfoDetail, "FT_GetDeviceInfoDetail", asProc(&FT_GetDeviceInfoDetail)},
    {kOrdinalOpenEx, "FT_OpenEx", asProc(&FT_OpenEx)},
    {kOrdinalGetQueueStatus, "FT_GetQueueStatus", asProc(&FT_GetQueueStatus)},
};

bool missing(int ordinal) {
    for (int m : detail::state().missingOrdinals)
        if (m == ordinal) return true;
    return false;
}

}  // namespace

Proc procByOrdinal(int ordinal) {
    if (missing(ordinal)) return nullptr;
    for (const Entry &e : kEntries)
        if (e.ordinal == ordinal) return e.proc;
    return nullptr;
}

Proc lookupProc(int ordinal, const char *name) {
    if (name == nullptr) return procByOrdinal(ordinal);
    for (const Entry &e : kEntries)
        if (std::strcmp(e.name, name) == 0) return procByOrdinal(e.ordinal);
    return detail::versionProc(name);
}

void setMissingOrdinals(const std::vector<int> &ordinals) { detail::state().missingOrdinals = ordinals; }

bool callByName(const std::string &name, Call &call) {
    // In the order of sim::Call.
    static const char *const kNames[kCallKinds] = {
        "FT_Open", "FT_OpenEx", "FT_Read", "FT_Write", "FT_SetBaudRate", "FT_SetDataCharacteristics",
        "FT_SetFlowControl", "FT_ClrDtr", "FT_Purge", "FT_SetTimeouts", "FT_ListDevices", "FT_EE_Read",
        "FT_GetDeviceInfo", "FT_SetLatencyTimer", "FT_GetLatencyTimer", "FT_SetChars", "FT_CreateDeviceInfoList",
        "FT_GetDeviceInfoDetail", "FT_GetQueueStatus"};
    for (int i = 0; i < kCallKinds; ++i) {
        if (name == kNames[i]) {
            call = static_cast<Call>(i);
            return true;
        }
    }
    return false;
}

bool statusByName(const std::string &name, uint32_t &status) {
    // The guide's FT_STATUS values, from FT_OK (0) on.
    static const char *const kNames[] = {
        "FT_OK", "FT_INVALID_HANDLE", "FT_DEVICE_NOT_FOUND", "FT_DEVICE_NOT_OPENED", "FT_IO_ERROR",
        "FT_INSUFFICIENT_RESOURCES", "FT_INVALID_PARAMETER", "FT_INVALID_BAUD_RATE", "FT_DEVICE_NOT_OPENED_FOR_ERASE",
        "FT_DEVICE_NOT_OPENED_FOR_WRITE", "FT_FAILED_TO_WRITE_DEVICE", "FT_EEPROM_READ_FAILED",
        "FT_EEPROM_WRITE_FAILED", "FT_EEPROM_ERASE_FAILED", "FT_EEPROM_NOT_PRESENT", "FT_EEPROM_NOT_PROGRAMMED",
        "FT_INVALID_ARGS", "FT_NOT_SUPPORTED", "FT_OTHER_ERROR"};
    static_assert(sizeof kNames / sizeof kNames[0] == FT_OTHER_ERROR + 1, "every FT_STATUS");
    for (uint32_t i = 1; i < sizeof kNames / sizeof kNames[0]; ++i) {   // FT_OK fails nothing
        if (name == kNames[i]) {
            status = i;
            return true;
        }
    }
    return false;
}

}  // namespace sim
