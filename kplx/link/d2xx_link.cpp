// The link over D2XX entry points: listing, opening, EEPROM reads and the port's calls, each
// library status turned into kplx's words.
#include "kplx/link/d2xx_link.h"

#include "core/d2xx/eeprom_record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kplx::link {

namespace {

constexpr ULONG kBaud = 115200;
constexpr size_t kSerialSize = 16;
constexpr size_t kDescriptionSize = 64;
constexpr WORD kMeterVendorId = 0x0403;
constexpr WORD kMeterProductId = 0x6001;
constexpr uint32_t kReadSliceMs = 100;          // a cancelled read ends within this
constexpr uint32_t kLongestWholeReadMs = 1000;

Status statusOf(FT_STATUS s)
{
    switch (s) {
    case FT_OK: return Status::ok;
    case FT_DEVICE_NOT_FOUND: return Status::notFound;
    case FT_DEVICE_NOT_OPENED: return Status::busy;
    case FT_NOT_SUPPORTED: return Status::unsupported;
    default: return Status::failed;
    }
}

}  // namespace

// The library's own name for a status, as FTDI's D2XX Programmer's Guide lists them; a code
// the guide does not list is given as its number.
std::string statusName(FT_STATUS s)
{
    static const char *const kNames[] = {
        "FT_OK", "FT_INVALID_HANDLE", "FT_DEVICE_NOT_FOUND", "FT_DEVICE_NOT_OPENED", "FT_IO_ERROR",
        "FT_INSUFFICIENT_RESOURCES", "FT_INVALID_PARAMETER", "FT_INVALID_BAUD_RATE",
        "FT_DEVICE_NOT_OPENED_FOR_ERASE", "FT_DEVICE_NOT_OPENED_FOR_WRITE", "FT_FAILED_TO_WRITE_DEVICE",
        "FT_EEPROM_READ_FAILED", "FT_EEPROM_WRITE_FAILED", "FT_EEPROM_ERASE_FAILED", "FT_EEPROM_NOT_PRESENT",
        "FT_EEPROM_NOT_PROGRAMMED", "FT_INVALID_ARGS", "FT_NOT_SUPPORTED", "FT_OTHER_ERROR"};
    if (static_cast<unsigned long>(s) < sizeof kNames / sizeof kNames[0])
        return kNames[s];
    return "D2XX status " + std::to_string(s);
}

namespace {

std::string terminated(const char *buffer, size_t size)
{
    return std::string(buffer, strnlen(buffer, size));
}

// FT_CreateDeviceInfoList takes a snapshot of the devices, FT_GetDeviceInfoDetail reads it by
// the index FT_Open takes.
FT_STATUS listDetailed(const DeviceListFunctions &l, std::vector<D2xxEntry> &entries)
{
    DWORD count = 0;
    FT_STATUS s = l.create(&count);
    if (s != FT_OK)
        return s;
    for (DWORD i = 0; i < count; ++i) {
        D2xxEntry e;
        e.index = static_cast<int>(i);
        DWORD flags = 0, type = 0, id = 0, locId = 0;
        char serial[FT_INFO_SERIAL_SIZE] = {};
        char description[FT_INFO_DESCRIPTION_SIZE] = {};
        FT_HANDLE handle = nullptr;
        e.told = l.detail(i, &flags, &type, &id, &locId, serial, description, &handle);
        if (e.told == FT_OK) {
            e.serial = terminated(serial, sizeof serial);
            e.description = terminated(description, sizeof description);
            e.flags = flags;
            e.locationId = locId;
            e.openHere = handle != nullptr;
        }
        // FTDI's guide: a device open in another process is flagged open, "other fields will
        // be unpopulated".
        e.openElsewhere = (flags & FT_FLAGS_OPENED) != 0 && e.serial.empty() && e.description.empty();
        entries.push_back(e);
    }
    return FT_OK;
}

FT_STATUS listedString(const DriverFunctions &f, DWORD index, DWORD which, std::string &text)
{
    char buffer[FT_LIST_STRING_SIZE] = {};
    FT_STATUS s = f.listDevices(reinterpret_cast<PVOID>(static_cast<uintptr_t>(index)), buffer, FT_LIST_BY_INDEX | which);
    if (s == FT_OK)
        text = terminated(buffer, sizeof buffer);
    return s;
}

// A library without the device information list: FT_ListDevices tells the strings by index.
FT_STATUS listByIndex(const DriverFunctions &f, AfterRefusal afterRefusal, std::vector<D2xxEntry> &entries)
{
    DWORD count = 0;
    FT_STATUS s = f.listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    if (s != FT_OK)
        return s;
    for (DWORD i = 0; i < count; ++i) {
        D2xxEntry e;
        e.index = static_cast<int>(i);
        e.told = listedString(f, i, FT_OPEN_BY_SERIAL_NUMBER, e.serial);
        if (e.told == FT_OK || afterRefusal == AfterRefusal::askOn) {
            const FT_STATUS described = listedString(f, i, FT_OPEN_BY_DESCRIPTION, e.description);
            if (e.told == FT_OK)
                e.told = described;
        }
        entries.push_back(e);
    }
    return FT_OK;
}

// On an open handle the library says FT_IO_ERROR, or no longer finds the device, once it has
// been unplugged. FT_IO_ERROR is also what a transfer or a request the device failed gives: a
// device still there answers FT_GetQueueStatus from the driver's queue, one that has gone does
// not.
Status onHandle(FT_STATUS s, const OptionalDriverFunctions &o, FT_HANDLE handle)
{
    if (s == FT_DEVICE_NOT_FOUND)
        return Status::gone;
    if (s != FT_IO_ERROR)
        return statusOf(s);
    DWORD held = 0;
    return o.getQueueStatus != nullptr && o.getQueueStatus(handle, &held) == FT_OK ? Status::failed : Status::gone;
}

class D2xxLink : public MeterLink {
public:
    D2xxLink(const DriverFunctions &f, const OptionalDriverFunctions &o, FT_HANDLE handle)
        : f_(f), o_(o), handle_(handle) {}
    ~D2xxLink() override { f_.close(handle_); }

    Status claim() override { return Status::ok; }   // FT_Open has taken the port already

    Status configure() override
    {
        // As the utility configures the meter's port: DTR low first, then the line.
        FT_STATUS s = f_.clrDtr(handle_);
        if (s == FT_OK) s = f_.setBaudRate(handle_, kBaud);
        if (s == FT_OK) s = f_.setDataCharacteristics(handle_, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
        if (s == FT_OK) s = f_.setFlowControl(handle_, FT_FLOW_NONE, 0, 0);
        return failOpen(s, "the port cannot be configured");
    }

    Status readEeprom(EepromRecord &record) override
    {
        FT_PROGRAM_DATA data;
        EepromStrings strings;
        prepareEepromRead(data, strings.manufacturer, strings.manufacturerId, strings.description,
                          strings.serialNumber, kMeterVendorId, kMeterProductId);
        FT_STATUS s = f_.eeRead(handle_, &data);
        if (s != FT_OK) {
            Status st = onHandle(s);
            detail_ = st == Status::gone ? "the device was unplugged" : "its EEPROM cannot be read (" + statusName(s) + ")";
            return st == Status::gone ? st : Status::eepromUnreadable;
        }
        record.values = identityFields(data, strings.description);
        record.description = std::string(record.values.description);
        record.values.description = {};   // it pointed at this function's buffer
        return Status::ok;
    }

    Status setTimeouts(uint32_t readMs, uint32_t writeMs) override
    {
        readTimeoutMs_ = readMs;
        const uint32_t libraryMs = sliced() ? kReadSliceMs : readMs;
        return failOpen(f_.setTimeouts(handle_, libraryMs, writeMs), "setting the timeouts failed");
    }

    Status write(const uint8_t *data, size_t size) override
    {
        DWORD written = 0;
        FT_STATUS s = f_.write(handle_, const_cast<uint8_t *>(data), static_cast<DWORD>(size), &written);
        if (s == FT_OK && written != size) {
            detail_ = "the write was cut short";
            return Status::failed;
        }
        return failOpen(s, "writing failed");
    }

    // FT_Read returns when it has `want` bytes or its timeout has passed, and nothing ends it
    // sooner. A long read is therefore made of slices: FT_Read with a short timeout, again
    // until `want` bytes are in or as many slices as make up the timeout came back empty (a
    // slice that brings bytes does not count, so a reply is never cut short), so that a
    // cancelled read ends within one slice.
    Status read(uint8_t *buffer, size_t want, size_t &got) override
    {
        got = 0;
        const uint32_t emptySlicesAllowed = sliced() ? (readTimeoutMs_ + kReadSliceMs - 1) / kReadSliceMs : 1;
        uint32_t emptySlices = 0;
        while (got < want && emptySlices < emptySlicesAllowed) {
            if (cancelRequested()) {
                detail_ = "the read was given up";
                return Status::cancelled;
            }
            DWORD n = 0;
            FT_STATUS s = f_.read(handle_, buffer + got, static_cast<DWORD>(want - got), &n);
            const size_t count = n <= want - got ? n : want - got;   // never trust a count beyond what was asked for
            got += count;
            if (s != FT_OK)
                return failOpen(s, "reading failed");
            if (count == 0)
                ++emptySlices;
        }
        return Status::ok;
    }

    Status purgeReceive() override { return failOpen(f_.purge(handle_, FT_PURGE_RX), "purging failed"); }
    Status purgeTransmit() override { return failOpen(f_.purge(handle_, FT_PURGE_TX), "purging failed"); }

    // FT_GetQueueStatus and FT_Read of what it counts are answered from the driver's queue. A
    // library without FT_GetQueueStatus purges instead, a request of the chip.
    Status dropReceived() override
    {
        if (o_.getQueueStatus == nullptr)
            return purgeReceive();
        DWORD held = 0;
        Status st = failOpen(o_.getQueueStatus(handle_, &held), "reading the receive queue failed");
        uint8_t dropped[256];
        // Only what was there when asked: a meter still talking is not waited out here.
        while (st == Status::ok && held > 0) {
            DWORD n = 0;
            const DWORD want = held < sizeof dropped ? held : static_cast<DWORD>(sizeof dropped);
            st = failOpen(f_.read(handle_, dropped, want, &n), "reading failed");
            if (n == 0 || n > held)
                break;
            held -= n;
        }
        return st;
    }

    Status getLatencyTimer(uint8_t &ms) override
    {
        if (o_.getLatencyTimer == nullptr)
            return unsupported("FT_GetLatencyTimer");
        UCHAR value = 0;
        Status st = failOpen(o_.getLatencyTimer(handle_, &value), "reading the latency timer failed");
        ms = value;
        return st;
    }

    Status setLatencyTimer(uint8_t ms) override
    {
        if (o_.setLatencyTimer == nullptr)
            return unsupported("FT_SetLatencyTimer");
        return failOpen(o_.setLatencyTimer(handle_, ms), "setting the latency timer failed");
    }

private:
    Status fail(FT_STATUS s, const char *what)
    {
        if (s == FT_OK)
            return Status::ok;
        detail_ = std::string(what) + " (" + statusName(s) + ")";
        return statusOf(s);
    }

    Status onHandle(FT_STATUS s) { return link::onHandle(s, o_, handle_); }

    Status failOpen(FT_STATUS s, const char *what)
    {
        Status st = onHandle(s);
        if (st == Status::gone)
            detail_ = "the device was unplugged";
        else if (st != Status::ok)
            fail(s, what);
        return st;
    }

    Status unsupported(const char *function)
    {
        detail_ = std::string("the D2XX library has no ") + function;
        return Status::unsupported;
    }

    // Reads of a second or less (the version query's 200 ms) are left whole.
    bool sliced() const { return readTimeoutMs_ > kLongestWholeReadMs; }

    DriverFunctions f_;
    OptionalDriverFunctions o_;
    FT_HANDLE handle_;
    uint32_t readTimeoutMs_ = 0;
};

class D2xxBackend : public Backend {
public:
    D2xxBackend(const DriverFunctions &f, const OptionalDriverFunctions &o, const DeviceListFunctions &l, double scale)
        : f_(f), o_(o), l_(l), scale_(scale) {}

    double clockScale() const override { return scale_; }

    // FT_ListDevices tells each device's serial number and description by index without
    // opening it, so a device another program holds is listed like any other and nothing is
    // opened that is not a meter. The device information list, where the library has it, tells
    // where each is plugged in too.
    Status enumerate(std::vector<DeviceInfo> &devices) override
    {
        devices.clear();
        std::vector<D2xxEntry> entries;
        const FT_STATUS s = listD2xxDevices(f_, l_, AfterRefusal::stop, entries);
        if (s != FT_OK)
            return listingFailed(s);
        for (const D2xxEntry &e : entries)
            devices.push_back(deviceInfo(e));
        return Status::ok;
    }

    bool knowsLocations() const override { return hasDeviceInfoList(l_); }
    std::string locationsMissing() const override
    {
        return "this D2XX library cannot tell without FT_GetDeviceInfoDetail";
    }

    // Opened where it was listed: by its location ID where the listing has one, else by its
    // serial number, through FT_OpenEx; by its index only where the library lacks FT_OpenEx, as
    // an index moves whenever a device listed before it comes or goes. Then checked against the
    // listing, since another device may be there now.
    Status open(const DeviceInfo &device, std::unique_ptr<MeterLink> &link, std::string &why) override
    {
        FT_HANDLE handle = nullptr;
        const Way way = wayFor(device);
        FT_STATUS s = FT_OTHER_ERROR;
        switch (way) {
        case Way::byLocation:
            s = l_.openEx(reinterpret_cast<PVOID>(static_cast<uintptr_t>(locationId(device))), FT_OPEN_BY_LOCATION, &handle);
            break;
        case Way::bySerial:
            s = l_.openEx(const_cast<char *>(device.serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle);
            break;
        case Way::byIndex:
            s = f_.open(device.index, &handle);
            break;
        }
        if (s != FT_OK)
            return openFailed(s, way, why);
        char serial[kSerialSize] = {};
        char description[kDescriptionSize] = {};
        FT_DEVICE type = 0;
        DWORD id = 0;
        s = f_.getDeviceInfo(handle, &type, &id, serial, description, nullptr);
        if (s != FT_OK) {
            // Not a move: the library would not say what is there.
            const Status st = onHandle(s, o_, handle);
            f_.close(handle);
            why = st == Status::gone ? std::string("the device was unplugged")
                                     : "the D2XX library does not tell what it is (" + statusName(s) + ")";
            return st == Status::gone ? st : Status::failed;
        }
        if (// FT_GetDeviceInfo's serial buffer is shorter than the listing's.
            terminated(serial, sizeof serial) != device.serial.substr(0, kSerialSize - 1) ||
            terminated(description, sizeof description) != device.description.substr(0, kDescriptionSize - 1)) {
            f_.close(handle);
            why = "the device moved while it was being opened; try again";
            return Status::moved;
        }
        link = std::make_unique<D2xxLink>(f_, o_, handle);
        return Status::ok;
    }

private:
    enum class Way { byLocation, bySerial, byIndex };

    Way wayFor(const DeviceInfo &device) const
    {
        if (l_.openEx == nullptr)
            return Way::byIndex;
        if (locationId(device) != 0)
            return Way::byLocation;
        return device.serial.empty() ? Way::byIndex : Way::bySerial;
    }

    // The location ID the listing gave ("0x123"), or 0.
    static DWORD locationId(const DeviceInfo &device)
    {
        if (device.location.compare(0, 2, "0x") != 0)
            return 0;
        char *end = nullptr;
        const unsigned long id = std::strtoul(device.location.c_str() + 2, &end, 16);
        return *end == '\0' ? static_cast<DWORD>(id) : 0;
    }

    // Not found by index: the listing's indexes have moved. Not found by location or serial:
    // the device is no longer there. Either may have another try after a new listing.
    static Status openFailed(FT_STATUS s, Way way, std::string &why)
    {
        if (s == FT_DEVICE_NOT_OPENED) {
            why = "another program has it open";
            return Status::busy;
        }
        if (s == FT_DEVICE_NOT_FOUND) {
            why = way == Way::byIndex ? "the device moved while it was being opened; try again"
                                      : "the device is no longer where it was listed";
            return way == Way::byIndex ? Status::moved : Status::notFound;
        }
        why = "opening failed (" + statusName(s) + ")";
        return statusOf(s);
    }

    Status listingFailed(FT_STATUS s)
    {
        detail_ = "the D2XX library cannot list the devices (" + statusName(s) + ")";
        return statusOf(s);
    }

    // A refusal to tell of it, or another program's holding it, is the device's problem.
    DeviceInfo deviceInfo(const D2xxEntry &e) const
    {
        DeviceInfo info;
        info.index = e.index;
        info.serial = e.serial;
        info.description = e.description;
        if (e.told != FT_OK) {
            info.problem = std::string(knowsLocations() ? "the D2XX library does not tell what it is ("
                                                        : "the D2XX library does not tell its serial number and description (") +
                           statusName(e.told) + ")";
            return info;
        }
        if (e.locationId != 0) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(e.locationId));
            info.location = text;
        }
        if (e.openElsewhere) {
            info.problem = "another program has it open, so the D2XX library does not tell what it is";
            info.openElsewhere = true;
        }
        info.openHere = e.openHere;
        return info;
    }

    DriverFunctions f_;
    OptionalDriverFunctions o_;
    DeviceListFunctions l_;
    double scale_;
};

}  // namespace

bool hasDeviceInfoList(const DeviceListFunctions &list) { return list.create != nullptr && list.detail != nullptr; }

FT_STATUS listD2xxDevices(const DriverFunctions &functions, const DeviceListFunctions &list, AfterRefusal afterRefusal,
                          std::vector<D2xxEntry> &entries)
{
    return hasDeviceInfoList(list) ? listDetailed(list, entries) : listByIndex(functions, afterRefusal, entries);
}

void bindDeviceListFunctions(DriverLookup lookup, void *context, DeviceListFunctions &f)
{
    f.create = reinterpret_cast<FtCreateDeviceInfoListFn>(lookup(context, 0, "FT_CreateDeviceInfoList"));
    f.detail = reinterpret_cast<FtGetDeviceInfoDetailFn>(lookup(context, 0, "FT_GetDeviceInfoDetail"));
    if (f.create == nullptr || f.detail == nullptr) {
        f.create = nullptr;   // one without the other is no use
        f.detail = nullptr;
    }
    f.openEx = reinterpret_cast<FtOpenExFn>(lookup(context, 0, "FT_OpenEx"));
}

std::unique_ptr<Backend> makeD2xxBackend(const DriverFunctions &functions, const OptionalDriverFunctions &optional,
                                         const DeviceListFunctions &list, double clockScale)
{
    return std::make_unique<D2xxBackend>(functions, optional, list, clockScale);
}

}  // namespace kplx::link
