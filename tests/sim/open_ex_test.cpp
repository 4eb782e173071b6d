// FT_OpenEx, bound by name as kplx binds it, and a device another program holds for a while
// (held-from / held-until): how each face of the library shows it and when it opens.
#include "sim_support.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// A default meter with only its EEPROM serial number and USB port changed.
sim::DeviceConfig meterAt(const std::string &serial, const std::string &port) {
    sim::DeviceConfig c = sim::defaultConfig(sim::Role::meter);
    c.eeprom.serialNumber = serial;
    c.usbPort = port;
    return c;
}

// FT_OpenEx takes a location ID in its pointer argument, so the ID is widened through uintptr_t
// first.
PVOID location(DWORD id) { return reinterpret_cast<PVOID>(static_cast<uintptr_t>(id)); }

// Adds the three entry points bound by name to SimTest's ordinal-bound ones.
class OpenEx : public simtest::SimTest {
protected:
    FtOpenExFn openEx = reinterpret_cast<FtOpenExFn>(sim::lookupProc(0, "FT_OpenEx"));
    FtCreateDeviceInfoListFn createList =
        reinterpret_cast<FtCreateDeviceInfoListFn>(sim::lookupProc(0, "FT_CreateDeviceInfoList"));
    FtGetDeviceInfoDetailFn detailOf =
        reinterpret_cast<FtGetDeviceInfoDetailFn>(sim::lookupProc(0, "FT_GetDeviceInfoDetail"));

    // Unlike SimTest::start, opens nothing, so each test decides what is open.
    void begin(const std::vector<sim::DeviceConfig> &devices) {
        sim::reset();
        for (const sim::DeviceConfig &d : devices) sim::addDevice(d);
    }

    // The serial number of the device a handle has, or what the open returned.
    std::string opened(FT_STATUS status, FT_HANDLE h) {
        // A failed open becomes its status number, e.g. FT_DEVICE_NOT_FOUND (2) gives "status 2",
        // so each expectation compares one string.
        if (status != FT_OK) return "status " + std::to_string(status);
        FT_DEVICE type = 0;
        DWORD id = 0;
        char serial[16] = "", description[64] = "";
        EXPECT_EQ(FT_OK, getDeviceInfo(h, &type, &id, serial, description, nullptr));
        // Closing here leaves the device free for the next lookup.
        EXPECT_EQ(FT_OK, close(h));
        return serial;
    }
    std::string bySerial(const char *serial) {
        FT_HANDLE h = nullptr;
        // const_cast only because the argument is a non-const PVOID.
        return opened(openEx(const_cast<char *>(serial), FT_OPEN_BY_SERIAL_NUMBER, &h), h);
    }
    std::string byDescription(const char *description) {
        FT_HANDLE h = nullptr;
        return opened(openEx(const_cast<char *>(description), FT_OPEN_BY_DESCRIPTION, &h), h);
    }
    std::string byLocation(DWORD id) {
        FT_HANDLE h = nullptr;
        return opened(openEx(location(id), FT_OPEN_BY_LOCATION, &h), h);
    }

    // The info list's entry 0: its flags, location and serial number.
    std::string firstEntry() {
        // The list is rebuilt on every call, so the entry reflects the simulator's clock at that
        // moment.
        DWORD n = 0;
        EXPECT_EQ(FT_OK, createList(&n));
        DWORD flags = 0, type = 0, id = 0, locId = 0;
        char serial[FT_INFO_SERIAL_SIZE] = "", description[FT_INFO_DESCRIPTION_SIZE] = "";
        FT_HANDLE h = nullptr;
        EXPECT_EQ(FT_OK, detailOf(0, &flags, &type, &id, &locId, serial, description, &h));
        char text[96];
        std::snprintf(text, sizeof text, "flags=%lu type=%lu loc=0x%lX serial=%s", static_cast<unsigned long>(flags),
                      static_cast<unsigned long>(type), static_cast<unsigned long>(locId), serial);
        return text;
    }
};

// --- FT_OpenEx -----------------------------------------------------------------------------

TEST_F(OpenEx, OpensTheDeviceNamedBySerialDescriptionOrLocation) {
    // The cable keeps its default serial number and description, which the description lookup
    // below expects.
    sim::DeviceConfig cable = sim::defaultConfig(sim::Role::cable);
    cable.usbPort = "1-3";
    begin({meterAt("KP000001", "1-1"), meterAt("KP000002", "1-4.2"), cable});
    EXPECT_EQ("KP000002", bySerial("KP000002"));
    EXPECT_EQ("FT000001", byDescription("FT232R USB UART"));
    // A location ID is the bus, then each port, as hex digits: "1-4.2" gives 0x142 and "1-1" gives
    // 0x11.
    EXPECT_EQ("KP000002", byLocation(0x142));
    EXPECT_EQ("KP000001", byLocation(0x11));
    // Whole strings only, and no location 0.
    EXPECT_EQ("status 2", bySerial("KP00000"));
    EXPECT_EQ("status 2", byDescription("Quorvel"));
    EXPECT_EQ("status 2", byLocation(0x14));
    EXPECT_EQ("status 2", byLocation(0));
}

TEST_F(OpenEx, SeesOnlyTheDevicesPresentAndTheFirstOfTwoThatMatch) {
    // Same serial number as the other two, but absent until 100 ms.
    sim::DeviceConfig late = meterAt("KP000001", "1-3");
    late.timeline = {{100, true}};
    begin({meterAt("KP000001", "1-1"), meterAt("KP000001", "1-2"), late});
    EXPECT_EQ("status 2", byLocation(0x13));
    // Device 0 goes at once, and by 100 ms the late one at 1-3 is present.
    sim::unplug(0);
    sim::waitUntilMs(100);
    EXPECT_EQ("status 2", byLocation(0x11));
    FT_HANDLE h = nullptr;
    // Two devices now share KP000001, at 1-2 and 1-3; the one at 1-2 is taken.
    ASSERT_EQ(FT_OK, openEx(const_cast<char *>("KP000001"), FT_OPEN_BY_SERIAL_NUMBER, &h));
    EXPECT_TRUE(sim::port(1).open);   // the first in the listing's order
    EXPECT_EQ(FT_OK, close(h));
    EXPECT_EQ("KP000001", byLocation(0x13));
}

TEST_F(OpenEx, RefusesADeviceOpenAlreadyAndBadArguments) {
    sim::DeviceConfig held = meterAt("KP000002", "1-2");
    // openFails makes the device refuse every open, as if another program had it.
    held.faults.openFails = true;
    begin({meterAt("KP000001", "1-1"), held});
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_OK, openEx(location(0x11), FT_OPEN_BY_LOCATION, &h));
    FT_HANDLE again = nullptr;
    EXPECT_EQ(FT_DEVICE_NOT_OPENED, openEx(location(0x11), FT_OPEN_BY_LOCATION, &again));
    EXPECT_EQ(FT_DEVICE_NOT_OPENED, openEx(const_cast<char *>("KP000001"), FT_OPEN_BY_SERIAL_NUMBER, &again));
    // The refused device gives the same status as one already open here.
    EXPECT_EQ(FT_DEVICE_NOT_OPENED, openEx(location(0x12), FT_OPEN_BY_LOCATION, &again));
    EXPECT_EQ(FT_OK, close(h));
    // A null handle pointer, a null argument, two open flags at once, or none are each refused as
    // a parameter error.
    EXPECT_EQ(FT_INVALID_PARAMETER, openEx(location(0x11), FT_OPEN_BY_LOCATION, nullptr));
    EXPECT_EQ(FT_INVALID_PARAMETER, openEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, &h));
    EXPECT_EQ(FT_INVALID_PARAMETER, openEx(location(0x11), FT_OPEN_BY_LOCATION | FT_OPEN_BY_SERIAL_NUMBER, &h));
    EXPECT_EQ(FT_INVALID_PARAMETER, openEx(location(0x11), 0, &h));
}

// --- A device another program holds for a while ------------------------------------------

TEST_F(OpenEx, HeldDeviceIsListedOpenWithNothingElseAndCannotBeOpenedUntilReleased) {
    sim::DeviceConfig c = meterAt("KP000001", "1-2");
    // Held by another program from 100 ms until 300 ms.
    c.held = {{100, 300}};
    begin({c});
    EXPECT_EQ("flags=0 type=5 loc=0x12 serial=KP000001", firstEntry());
    sim::waitUntilMs(100);
    // While held, the entry shows the open flag, type 3 instead of 5, no location and no serial
    // number.
    EXPECT_EQ("flags=1 type=3 loc=0x0 serial=", firstEntry());
    // FT_ListDevices lists it whatever holds it.
    char serial[64] = "";
    EXPECT_EQ(FT_OK, listDevices(nullptr, serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER));
    EXPECT_STREQ("KP000001", serial);
    FT_HANDLE h = nullptr;
    // Opening by index, location or serial number all fail with FT_DEVICE_NOT_OPENED (3).
    EXPECT_EQ(FT_DEVICE_NOT_OPENED, open(0, &h));
    EXPECT_EQ("status 3", byLocation(0x12));
    EXPECT_EQ("status 3", bySerial("KP000001"));
    // 299 ms is still inside the hold; at 300 ms it is released and listed in full again.
    sim::waitUntilMs(299);
    EXPECT_EQ("status 3", bySerial("KP000001"));
    sim::waitUntilMs(300);
    EXPECT_EQ("flags=0 type=5 loc=0x12 serial=KP000001", firstEntry());
    EXPECT_EQ("KP000001", byLocation(0x12));
}

TEST_F(OpenEx, HoldThatBeginsWhileThisProcessHasTheDeviceWaitsForItsClose) {
    sim::DeviceConfig c = meterAt("KP000001", "1-2");
    // A second hold starts at 400 ms and never ends.
    c.held = {{100, 300}, {400, std::numeric_limits<double>::infinity()}};
    begin({c});
    // Opened before the first hold begins, so the hold has to wait.
    ASSERT_EQ(FT_OK, open(0, &handle));
    sim::waitUntilMs(200);
    EXPECT_EQ("flags=1 type=5 loc=0x0 serial=KP000001", firstEntry());   // this process's
    EXPECT_EQ(FT_OK, close(handle));
    // The close lets the pending hold take effect at once.
    EXPECT_EQ("flags=1 type=3 loc=0x0 serial=", firstEntry());
    EXPECT_EQ("status 3", byLocation(0x12));
    // The hold still ends at 300 ms, as configured, and is not measured from the close.
    sim::waitUntilMs(300);
    EXPECT_EQ("KP000001", byLocation(0x12));
    sim::waitUntilMs(100000);   // held to the end
    EXPECT_EQ("status 3", byLocation(0x12));
}

}  // namespace
