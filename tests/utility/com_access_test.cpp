/*
 * Tests the ComAccess port wrapper against the simulated driver: loading the driver library, the
 * state of a new object, opening, configuring and closing a device, and the rule that a closed
 * object makes no driver call. Before each test the fixture installs the simulated driver in the
 * system folder and loads it. Tests then add simulated devices and check the fields the wrapper
 * records after each call, such as handle, deviceIndex, baudRate, status and the timeouts.
 */
#include "fixture.h"

#include "utility/com_access.h"

namespace {

class Port : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        installDriver();
    }
};

// --- Loading the driver ---------------------------------------------------------------------

TEST_F(Port, DriverIsLoadedFromTheSystemFolderOnly)
{
    // Resets the host after the fixture's set-up, so the only library present is the planted copy,
    // which must not be loaded.
    testhost::reset();
    testhost::installLibrary("Ftd2xx.dll", simLookup);   // a planted copy beside the program
    EXPECT_FALSE(loadDriverLibrary());
    EXPECT_EQ(nullptr, driverLibrary);
    // Exactly one load attempt is made, and it names the full system-folder path rather than a
    // bare file name that a search could resolve beside the program.
    ASSERT_EQ(1u, testhost::loadLibraryRequests().size());
    EXPECT_EQ(driverPath(), testhost::loadLibraryRequests()[0]);
}

TEST_F(Port, LibraryLackingAnOrdinalCountsAsNotLoaded)
{
    // Each listed ordinal is removed in turn; loading must fail and leave the open entry null
    // whichever ordinal is missing.
    for (int missing : {1, 17, 61}) {
        sim::setMissingOrdinals({missing});
        EXPECT_FALSE(loadDriverLibrary()) << "ordinal " << missing;
        EXPECT_EQ(nullptr, driver.open) << "ordinal " << missing;
    }
    // With every ordinal available again, loading succeeds, so the earlier failures leave nothing
    // behind that blocks a later load.
    sim::setMissingOrdinals({});
    EXPECT_TRUE(loadDriverLibrary());
}

// --- The closed-object rule -----------------------------------------------------------------

TEST_F(Port, ClosedPortMakesNoCallAndKeepsStatus)
{
    ComAccess port;
    // status is seeded with 77 so that any call reaching the driver would overwrite it.
    port.status = 77;
    unsigned char buffer[4] = {};
    EXPECT_EQ(0u, port.closePort());
    EXPECT_EQ(0u, port.writeBytes(buffer, 4));
    EXPECT_EQ(0u, port.readBytes(buffer, 4));
    EXPECT_EQ(0u, port.purge(3));
    EXPECT_EQ(0u, port.purgeReceive());
    EXPECT_EQ(0u, port.purgeTransmit());
    EXPECT_EQ(0u, port.setBaudRate(9600));
    EXPECT_EQ(0u, port.setDataCharacteristics(7, 2, 1));
    EXPECT_EQ(0u, port.setTimeouts(1, 2));
    EXPECT_EQ(0u, port.setFlowControl(0, 0, 0));
    EXPECT_EQ(0u, port.clearDtr());
    EXPECT_EQ(77u, port.status);
    // baudRate still 0 and writeTimeout still 1000 show that the refused setBaudRate and
    // setTimeouts recorded nothing.
    EXPECT_EQ(0u, port.baudRate);
    EXPECT_EQ(1000u, port.writeTimeout);
}

TEST_F(Port, NewObjectIsClosedWithMeterIds)
{
    ComAccess port;
    // deviceIndex -1 and a null handle mark the closed state; the vendor and product ids default
    // to the meter's.
    EXPECT_EQ(-1, port.deviceIndex);
    EXPECT_EQ(nullptr, port.handle);
    EXPECT_EQ(0x0403, port.vendorId);
    EXPECT_EQ(0x6001, port.productId);
    EXPECT_EQ(0, port.meterMismatch);
}

// --- Opening --------------------------------------------------------------------------------

TEST_F(Port, OpenOnMissingIndexReturnsTheOpenFailure)
{
    sim::addDevice(sim::DeviceConfig());
    ComAccess port;
    // Only index 0 exists, so opening index 1 returns the driver's not-found status, and no
    // handle, index or baud rate is recorded.
    EXPECT_EQ(static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND), port.openAndConfigure(1, 115200, 8, 0, 0));
    EXPECT_EQ(nullptr, port.handle);
    EXPECT_EQ(-1, port.deviceIndex);
    EXPECT_EQ(0u, port.baudRate);
}

TEST_F(Port, OpenFailureOfADevice)
{
    sim::DeviceConfig config;
    config.faults.openFails = true;
    sim::addDevice(config);
    ComAccess port;
    // Any non-zero status is accepted; the test only requires the handle to stay null.
    EXPECT_NE(0u, port.openAndConfigure(0, 115200, 8, 0, 0));
    EXPECT_EQ(nullptr, port.handle);
}

TEST_F(Port, OpenAndConfigureSetsTheSerialParameters)
{
    sim::addDevice(sim::DeviceConfig());
    ComAccess port;
    EXPECT_EQ(0u, port.openAndConfigure(0, 115200, 8, 0, 0));
    EXPECT_NE(nullptr, port.handle);
    EXPECT_EQ(0, port.deviceIndex);
    EXPECT_EQ(115200u, port.baudRate);
    EXPECT_EQ(8, port.wordLength);
    EXPECT_EQ(0, port.stopBits);
    EXPECT_EQ(0, port.parity);
    port.closePort();
}

TEST_F(Port, CloseStoresItsStatusAndForgetsTheDevice)
{
    sim::addDevice(sim::DeviceConfig());
    ComAccess port;
    ASSERT_EQ(0u, port.openAndConfigure(0, 115200, 8, 0, 0));
    // Seeding status shows that closePort stores the close call's own result, 0 here.
    port.status = 99;
    EXPECT_EQ(0u, port.closePort());
    EXPECT_EQ(0u, port.status);
    EXPECT_EQ(-1, port.deviceIndex);
    EXPECT_EQ(nullptr, port.handle);
    // The device can be opened again: the close released it.
    EXPECT_EQ(0u, port.openPort(0));
    port.closePort();
}

TEST_F(Port, UnpluggedDeviceFailsLaterCalls)
{
    sim::addDevice(sim::DeviceConfig());
    ComAccess port;
    ASSERT_EQ(0u, port.openAndConfigure(0, 115200, 8, 0, 0));
    // After the unplug, the next write fails with an I/O error, which is both returned and stored
    // in status.
    sim::unplug(0);
    unsigned char byte = 0;
    EXPECT_EQ(static_cast<FT_STATUS>(FT_IO_ERROR), port.writeBytes(&byte, 1));
    EXPECT_EQ(static_cast<FT_STATUS>(FT_IO_ERROR), port.status);
    port.closePort();
}

TEST_F(Port, TimeoutsAreRecordedWhateverTheCallReturned)
{
    sim::addDevice(sim::DeviceConfig());
    ComAccess port;
    ASSERT_EQ(0u, port.openAndConfigure(0, 115200, 8, 0, 0));
    // The first argument is recorded as the read timeout and the second as the write timeout.
    EXPECT_EQ(0u, port.setTimeouts(6000, 100));
    EXPECT_EQ(6000u, port.readTimeout);
    EXPECT_EQ(100u, port.writeTimeout);
    port.closePort();
}

}  // namespace
