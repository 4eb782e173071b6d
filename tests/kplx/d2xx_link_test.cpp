// The D2XX link through the simulated library, bound by name and ordinal as kplx binds it: a
// device is opened where it was listed however the listing's indexes moved meanwhile, a
// refusal that may clear says so, and meters opened on two threads at once each get their
// own reason.
#include "kplx/link/d2xx_link.h"
#include "sim/sim.h"
#include "sim_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kplx::link::Backend;
using kplx::link::DeviceInfo;
using kplx::link::MeterLink;
using kplx::link::Status;

sim::DeviceConfig meterAt(const std::string &serial, const std::string &port, const std::string &more = "")
{
    sim::DeviceConfig c = sim::defaultConfig(sim::Role::meter);
    c.eeprom.serialNumber = serial;
    c.usbPort = port;
    c.faults.openFails = more == "open-fail";
    return c;
}

class D2xxLink : public ::testing::Test {
protected:
    void TearDown() override { sim::reset(); }

    // A fresh simulator with these devices, and the backend bound to it (without the entry
    // points of `missing`).
    void start(const std::vector<sim::DeviceConfig> &devices, const std::vector<int> &missing = {})
    {
        sim::reset();
        sim::setMissingOrdinals(missing);
        for (const sim::DeviceConfig &d : devices)
            sim::addDevice(d);
        DriverFunctions functions;
        ASSERT_TRUE(bindDriverFunctions(simProc, nullptr, functions));
        OptionalDriverFunctions optional = {};
        bindOptionalDriverFunctions(simProc, nullptr, optional);
        kplx::link::DeviceListFunctions list;
        kplx::link::bindDeviceListFunctions(simProc, nullptr, list);
        backend = kplx::link::makeD2xxBackend(functions, optional, list);
    }

    std::vector<DeviceInfo> listing()
    {
        std::vector<DeviceInfo> devices;
        EXPECT_EQ(Status::ok, backend->enumerate(devices));
        return devices;
    }

    struct Opened {
        Status status = Status::failed;
        std::string why;
        std::unique_ptr<MeterLink> link;
    };

    Opened open(const DeviceInfo &device)
    {
        Opened o;
        o.status = backend->open(device, o.link, o.why);
        return o;
    }

    std::unique_ptr<Backend> backend;
};

// --- Opened where it was listed -----------------------------------------------------------

TEST_F(D2xxLink, MeterIsOpenedWhereItWasListedAfterTheOneBeforeItWasPulledAndAnotherPluggedIn)
{
    sim::DeviceConfig late = meterAt("KP000003", "1-3");
    late.timeline = {{100, true}};
    start({meterAt("KP000001", "1-1"), meterAt("KP000002", "1-2"), late});
    const std::vector<DeviceInfo> listed = listing();
    ASSERT_EQ(2u, listed.size());
    // KP000001 leaves and KP000003 arrives: KP000002 is first in the library's list now.
    sim::unplug(0);
    sim::waitUntilMs(100);
    Opened o = open(listed[1]);
    ASSERT_EQ(Status::ok, o.status) << o.why;
    EXPECT_TRUE(sim::port(1).open);
    EXPECT_FALSE(sim::port(2).open);
}

TEST_F(D2xxLink, ClonedSerialOpensTheBridgeAtTheListedPortNotTheOneNowAtItsIndex)
{
    // Three bridges share one serial number; the one at 1-1 leaves and one arrives at 1-3.
    sim::DeviceConfig late = meterAt("KP000001", "1-3");
    late.timeline = {{100, true}};
    start({meterAt("KP000001", "1-1"), meterAt("KP000001", "1-2"), late});
    const std::vector<DeviceInfo> listed = listing();
    ASSERT_EQ(2u, listed.size());
    sim::unplug(0);
    sim::waitUntilMs(100);
    Opened o = open(listed[1]);
    ASSERT_EQ(Status::ok, o.status) << o.why;
    EXPECT_TRUE(sim::port(1).open);
    EXPECT_FALSE(sim::port(2).open);
}

TEST_F(D2xxLink, AnotherMeterWhereTheListedOneWasIsMovedNotOpened)
{
    sim::DeviceConfig first = meterAt("KP000001", "1-1"), next = meterAt("KP000002", "1-1");
    first.timeline = {{0, true}, {100, false}};
    next.timeline = {{200, true}};
    start({first, next});
    const std::vector<DeviceInfo> listed = listing();
    ASSERT_EQ(1u, listed.size());
    sim::waitUntilMs(200);
    Opened o = open(listed[0]);
    EXPECT_EQ(Status::moved, o.status);
    EXPECT_EQ("the device moved while it was being opened; try again", o.why);
    EXPECT_FALSE(sim::port(1).open);   // closed again at once
    EXPECT_EQ(1u, listing().size());
}

TEST_F(D2xxLink, MeterPulledOutSinceItWasListedIsNotFoundAndNothingElseOpened)
{
    start({meterAt("KP000001", "1-1"), meterAt("KP000002", "1-2")});
    const std::vector<DeviceInfo> listed = listing();
    sim::unplug(0);
    Opened o = open(listed[0]);
    EXPECT_EQ(Status::notFound, o.status);
    EXPECT_EQ("the device is no longer where it was listed", o.why);
    EXPECT_FALSE(sim::port(1).open);
}

TEST_F(D2xxLink, LibraryWithoutOpenExOpensByIndexAndCallsAShiftedIndexMoved)
{
    const int openEx = 75;
    start({meterAt("KP000001", "1-1"), meterAt("KP000002", "1-2"), meterAt("KP000003", "1-3")}, {openEx});
    const std::vector<DeviceInfo> listed = listing();
    Opened third = open(listed[2]);
    ASSERT_EQ(Status::ok, third.status) << third.why;
    EXPECT_TRUE(sim::port(2).open);
    sim::unplug(0);
    Opened second = open(listed[1]);   // index 1 is KP000003 now, open already
    EXPECT_EQ(Status::busy, second.status);
    third.link.reset();
    second = open(listed[1]);
    EXPECT_EQ(Status::moved, second.status);
    EXPECT_FALSE(sim::port(2).open);
}

// --- Threads share nothing in the backend -------------------------------------------------

TEST_F(D2xxLink, TwoMetersWhoseOpenFailsAtOnceOnTwoThreadsEachGetTheirOwnReason)
{
    // Under ThreadSanitizer (the tsan preset) a reason kept in the backend is a data race.
    start({meterAt("KP000001", "1-1", "open-fail"), meterAt("KP000002", "1-2")});
    const std::vector<DeviceInfo> listed = listing();
    ASSERT_EQ(2u, listed.size());
    DeviceInfo stale = listed[1];
    stale.serial = "KP000009";   // listed so, but another meter is there now
    for (int round = 0; round < 50; ++round) {
        Opened held, moved;
        std::thread one([&] { held = open(listed[0]); });
        std::thread two([&] { moved = open(stale); });
        one.join();
        two.join();
        EXPECT_EQ(Status::busy, held.status);
        EXPECT_EQ("another program has it open", held.why);
        EXPECT_NE(Status::ok, moved.status);
        EXPECT_NE(std::string::npos, moved.why.find("moved")) << moved.why;
    }
}

}  // namespace
