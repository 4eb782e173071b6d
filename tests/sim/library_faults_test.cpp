// Failures of the library rather than of the meter: a write that fails or falls short, a USB
// request the chip refuses, a listing that fails, a D2XX call that returns another status;
// through the D2XX entry points and the emulated FT232R's requests alike, and as the
// configuration file names them.
#include "sim/ft232r/chip.h"
#include "sim_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>

using simtest::Bytes;
using simtest::frame;

namespace {

// Injects failures into the library side of the simulation and checks each failing call's status,
// its side effects, and the counters and clock the model keeps. The fixture looks up the D2XX
// entry points it needs beyond the base's calls, one by ordinal and the rest by name, when it is
// constructed. Tests set faults on the meter config, call start, and then work through handle. A
// middle group drives the emulated FT232R Chip directly, with no D2XX handle. LibraryFaultConfig
// then writes configuration text to a temporary directory and checks that loadConfig turns each
// directive into the same model fields, or rejects it.
class LibraryFaults : public simtest::SimTest {
protected:
    sim::DeviceConfig meter = sim::defaultConfig(sim::Role::meter);
    FtSetBaudRateFn setBaudRate = simtest::bind<FtSetBaudRateFn>(FT_ORDINAL_SET_BAUD_RATE);
    FtSetLatencyTimerFn setLatency =
        reinterpret_cast<FtSetLatencyTimerFn>(reinterpret_cast<void (*)()>(sim::lookupProc(0, "FT_SetLatencyTimer")));
    FtGetLatencyTimerFn getLatency =
        reinterpret_cast<FtGetLatencyTimerFn>(reinterpret_cast<void (*)()>(sim::lookupProc(0, "FT_GetLatencyTimer")));
    FtGetQueueStatusFn queueStatus =
        reinterpret_cast<FtGetQueueStatusFn>(reinterpret_cast<void (*)()>(sim::lookupProc(0, "FT_GetQueueStatus")));
    FtCreateDeviceInfoListFn createList = reinterpret_cast<FtCreateDeviceInfoListFn>(
        reinterpret_cast<void (*)()>(sim::lookupProc(0, "FT_CreateDeviceInfoList")));

    FT_STATUS writeBytes(const Bytes &bytes, DWORD &written) {
        // The count is preset to a value no call here produces, so a test can see whether the call
        // overwrote it; a failed write must leave 0.
        written = 12345;
        return write(handle, const_cast<uint8_t *>(bytes.data()), static_cast<DWORD>(bytes.size()),
                                       &written);
    }
};

TEST_F(LibraryFaults, FailedWriteSendsNothingAndTheNextFrameGoesThrough) {
    // writeFailAtFrame 1 makes the second write fail. That write still uses up frame number 1, so
    // the retry is frame 2 and goes through, and only two ACKs come back.
    meter.faults.writeFailAtFrame = 1;
    start({meter});
    DWORD written = 0;
    ASSERT_EQ(FT_OK, writeBytes(frame("DATABASE"), written));
    EXPECT_EQ(FT_IO_ERROR, writeBytes(frame("a"), written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(1u, sim::frames(0).size());
    // The failed write counts as frame 1's: the next one is frame 2 and goes through.
    ASSERT_EQ(FT_OK, writeBytes(frame("a"), written));
    // frame("a") is four bytes on the wire.
    EXPECT_EQ(4u, written);
    EXPECT_EQ((Bytes{0x06, 0x06}), receive(2));
    EXPECT_EQ(Bytes{'a'}, sim::receivedDatabase(0));
    // The device is still there: the driver answers from its queue.
    DWORD held = 7;
    EXPECT_EQ(FT_OK, queueStatus(handle, &held));
    EXPECT_EQ(0u, held);
}

TEST_F(LibraryFaults, WriteCutShortReturnsOkWithItsCountOnceItsTimeoutHasPassed) {
    // The write timeout is 100 ms, so the short write returns FT_OK with a count of 3 only once
    // the virtual clock has reached 100. No frame is recorded until the remaining bytes arrive.
    meter.faults.writeShortAtFrame = 0;
    meter.faults.writeShortBytes = 3;
    start({meter});
    ASSERT_EQ(FT_OK, setTimeouts(handle, 200, 100));
    const Bytes database = frame("DATABASE");
    DWORD written = 0;
    ASSERT_EQ(FT_OK, writeBytes(database, written));
    EXPECT_EQ(3u, written);
    EXPECT_DOUBLE_EQ(100, sim::nowMs());
    EXPECT_TRUE(sim::frames(0).empty());
    // The meter holds the three bytes: the rest completes the frame.
    ASSERT_EQ(FT_OK, writeBytes(Bytes(database.begin() + 3, database.end()), written));
    ASSERT_EQ(1u, sim::frames(0).size());
    EXPECT_TRUE(sim::frames(0)[0].valid);
}

TEST_F(LibraryFaults, RefusedRequestFailsItsCallFromTheUseNamedOnAndChangesNothing) {
    // Each refusal counts uses from 0. The first setLatency is use 0 and passes; uses 1 and 2
    // fail. Baud rate is refused from its first use, so the port stays at 9600.
    meter.faults.requestFails = {{sim::Request::setLatency, 1}, {sim::Request::baudRate, 0}};
    start({meter});
    ASSERT_EQ(FT_OK, setLatency(handle, 2));
    EXPECT_EQ(FT_IO_ERROR, setLatency(handle, 16));
    EXPECT_EQ(FT_IO_ERROR, setLatency(handle, 16));
    UCHAR ms = 0;
    ASSERT_EQ(FT_OK, getLatency(handle, &ms));
    // Refused sets leave the latency timer at the last accepted value, and latencySets lists only
    // the accepted ones.
    EXPECT_EQ(2, ms);
    EXPECT_EQ(std::vector<int>{2}, sim::port(0).latencySets);
    EXPECT_EQ(FT_IO_ERROR, setBaudRate(handle, 115200));
    EXPECT_EQ(9600u, sim::port(0).baudRate);
    // Refused, each still took its round trip.
    EXPECT_EQ(3, sim::requests(0, sim::Request::setLatency));
    // Three latency sets, one get and one baud-rate request have been made, refused ones included,
    // and the clock reads 5.
    EXPECT_DOUBLE_EQ(5, sim::nowMs());
    // A device that refuses a request is still there.
    DWORD held = 0;
    EXPECT_EQ(FT_OK, queueStatus(handle, &held));
}

TEST_F(LibraryFaults, RefusedGetLatencyLeavesTheCallersByteAlone) {
    meter.faults.requestFails = {{sim::Request::getLatency, 0}};
    start({meter});
    UCHAR ms = 77;
    EXPECT_EQ(FT_IO_ERROR, getLatency(handle, &ms));
    // On a refused get, the caller's byte stays at its preset 77.
    EXPECT_EQ(77, ms);
}

TEST_F(LibraryFaults, GoneDeviceFailsTheQueueStatusToo) {
    start({meter});
    sim::unplug(0);
    DWORD held = 0;
    EXPECT_EQ(FT_IO_ERROR, queueStatus(handle, &held));
}

TEST_F(LibraryFaults, FailedListingFailsBothListsForItsTimeOnly) {
    start({meter});
    // The device is closed first so it can be opened again by index during the failure window.
    ASSERT_EQ(FT_OK, close(handle));
    // Listing fails from 10 ms up to 20 ms. Before 10 it works, and at 20 it works again.
    sim::setListFailure(10, 20);
    DWORD n = 0;
    EXPECT_EQ(FT_OK, listDevices(&n, nullptr, FT_LIST_NUMBER_ONLY));
    sim::waitUntilMs(10);
    EXPECT_EQ(FT_IO_ERROR, listDevices(&n, nullptr, FT_LIST_NUMBER_ONLY));
    char serial[64];
    // The by-index, by-serial query fails too, not only the count query.
    EXPECT_EQ(FT_IO_ERROR, listDevices(reinterpret_cast<PVOID>(uintptr_t{0}), serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER));
    EXPECT_EQ(FT_IO_ERROR, createList(&n));
    // Only the listing: a device is opened by its index all the same.
    ASSERT_EQ(FT_OK, open(0, &handle));
    sim::waitUntilMs(20);
    EXPECT_EQ(FT_OK, createList(&n));
    EXPECT_EQ(1u, n);
}

// status-fail: the status named from the call named on (the latest FROM decides), and nothing
// done by the call: a failed write sends nothing, a failed read takes nothing.
TEST_F(LibraryFaults, RefusedCallReturnsItsStatusAndDoesNothingElse) {
    // Where entries for one call overlap, the one with the latest FROM wins. Read use 0 matches
    // only the FROM 0 entry and gets FT_OTHER_ERROR; read use 1 matches both and gets
    // FT_DEVICE_NOT_FOUND.
    meter.faults.statusFails = {{sim::Call::write, FT_INSUFFICIENT_RESOURCES, 1},
                                {sim::Call::read, FT_DEVICE_NOT_FOUND, 1},
                                {sim::Call::read, FT_OTHER_ERROR, 0}};
    start({meter});
    send(frame("DATABASE"));
    EXPECT_EQ(FT_INSUFFICIENT_RESOURCES, send(frame("a")));
    EXPECT_EQ(1u, sim::frames(0).size());
    EXPECT_TRUE(receive(1, FT_OTHER_ERROR).empty());
    EXPECT_TRUE(receive(1, FT_DEVICE_NOT_FOUND).empty());
    DWORD held = 0;
    ASSERT_EQ(FT_OK, queueStatus(handle, &held));   // the device is still there,
    // Neither failed read took DATABASE's ACK, so the queue still holds one byte; the failed write
    // of a is not recorded as a frame.
    EXPECT_EQ(1u, held);                             // and so is the ACK
}

// A listing concerns every device present: it fails while the one that refuses it is there.
TEST_F(LibraryFaults, RefusedListingFailsWhileTheDeviceThatRefusesItIsThere) {
    sim::DeviceConfig second = sim::defaultConfig(sim::Role::meter);
    // The fault is on the second device, yet it fails the listing as a whole until that device is
    // unplugged.
    second.faults.statusFails = {{sim::Call::createDeviceInfoList, FT_INSUFFICIENT_RESOURCES, 0}};
    start({meter, second});
    DWORD n = 0;
    EXPECT_EQ(FT_INSUFFICIENT_RESOURCES, createList(&n));
    sim::unplug(1);
    ASSERT_EQ(FT_OK, createList(&n));
    EXPECT_EQ(1u, n);
}

// --- The emulated FT232R ---------------------------------------------------------------------

TEST_F(LibraryFaults, EmulatedChipStallsARefusedRequestAndFailsOrCutsWrites) {
    // The Chip is built over a device added directly with its own faults, without start or a D2XX
    // open.
    sim::reset();
    meter.faults.requestFails = {{sim::Request::flowControl, 0}};
    meter.faults.writeFailAtFrame = 0;
    meter.faults.writeShortAtFrame = 1;
    meter.faults.writeShortBytes = 2;
    sim::addDevice(meter);
    sim::ft232r::Chip chip(0, 1);
    sim::ft232r::Bytes in;
    // A refused control request answers with a stall but is still counted. The next request, not
    // listed in requestFails, completes.
    EXPECT_EQ(sim::ft232r::Chip::Answer::stall, chip.control({0x40, 0x02, 0, 0, 0}, nullptr, in));
    EXPECT_EQ(1, sim::requests(0, sim::Request::flowControl));
    EXPECT_EQ(sim::ft232r::Chip::Answer::done, chip.control({0x40, 0x03, 0x001A, 0, 0}, nullptr, in));

    const Bytes database = frame("DATABASE");
    size_t delivered = 99;
    // The failed write uses up frame 0 and delivers nothing. The cut-short write is frame 1 and
    // delivers 2 bytes. The remaining bytes then complete one valid frame.
    EXPECT_EQ(sim::detail::WriteFault::fails, chip.bulkOut(database.data(), database.size(), delivered));
    EXPECT_EQ(0u, delivered);
    EXPECT_EQ(sim::detail::WriteFault::cutShort, chip.bulkOut(database.data(), database.size(), delivered));
    EXPECT_EQ(2u, delivered);
    EXPECT_EQ(sim::detail::WriteFault::none, chip.bulkOut(database.data() + 2, database.size() - 2, delivered));
    EXPECT_EQ(database.size() - 2, delivered);
    ASSERT_EQ(1u, sim::frames(0).size());
    EXPECT_TRUE(sim::frames(0)[0].valid);
}

// --- The configuration file and the counts it writes ----------------------------------------

class LibraryFaultConfig : public LibraryFaults {
protected:
    std::string dir;

    void SetUp() override {
        // The base setup runs first, then a fresh directory is made for this test's files.
        LibraryFaults::SetUp();
        std::string pattern = ::testing::TempDir() + "kplx-sim-faults-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir = pattern + "/";
    }
    void TearDown() override {
        for (const char *f : {"sim.cfg", "counts.txt", "frame1", "frame2"}) std::remove((dir + f).c_str());
        rmdir(dir.c_str());
    }
    bool load(const std::string &text) {
        std::ofstream(dir + "sim.cfg") << text;
        // The result is loadConfig's answer on whether the text was accepted.
        return sim::loadConfig(dir + "sim.cfg");
    }
    static std::string slurp(const std::string &path) {
        std::ostringstream s;
        s << std::ifstream(path, std::ios::binary).rdbuf();
        return s.str();
    }
};

TEST_F(LibraryFaultConfig, DirectivesReachTheModel) {
    sim::reset();
    // The two numbers of write-short are the frame and the byte count. request-fail without a use
    // starts at use 0. signal-at takes a frame and a path.
    ASSERT_TRUE(load("usb-request-ms 2.5\nlist-fail 100 200\ndevice meter\nwrite-fail 3\nwrite-short 4 10\n"
                     "request-fail set-latency 1\nrequest-fail purge-rx\nsignal-at 2 " + dir + "frame2\n"));
    EXPECT_DOUBLE_EQ(2.5, sim::usbRequestMs());
    const sim::Faults &f = sim::device(0).faults;
    EXPECT_EQ(3, f.writeFailAtFrame);
    EXPECT_EQ(4, f.writeShortAtFrame);
    EXPECT_EQ(10u, f.writeShortBytes);
    ASSERT_EQ(2u, f.requestFails.size());
    EXPECT_EQ(sim::Request::setLatency, f.requestFails[0].request);
    EXPECT_EQ(1, f.requestFails[0].fromUse);
    EXPECT_EQ(sim::Request::purgeRx, f.requestFails[1].request);
    EXPECT_EQ(0, f.requestFails[1].fromUse);
    ASSERT_EQ(1u, sim::device(0).signals.size());
    EXPECT_EQ(dir + "frame2", sim::device(0).signals[0].second);
    // The list-fail window starts at 100 ms, so listing does not fail yet at the start.
    EXPECT_FALSE(sim::listingFails());

    // Each text must be rejected: a negative or missing time, an empty or unparsable list-fail
    // window, missing or non-numeric arguments, request names not accepted, FT_Close (it always
    // releases), FT_OK or a name without the FT_ prefix as the status, and a trailing extra word.
    for (const char *text : {"usb-request-ms -1\n", "usb-request-ms\n", "list-fail 5 5\n", "list-fail x\n",
                             "device meter\nwrite-short 1\n", "device meter\nrequest-fail wobble\n",
                             "device meter\nrequest-fail other\n", "device meter\nrequest-fail baud-rate x\n",
                             "device meter\nsignal-at 1\n", "device meter\nstatus-fail FT_Read\n",
                             "device meter\nstatus-fail FT_Close FT_IO_ERROR\n",   // it always releases
                             "device meter\nstatus-fail FT_Read FT_OK\n", "device meter\nstatus-fail FT_Read IO_ERROR\n",
                             "device meter\nstatus-fail FT_Read FT_IO_ERROR x\n"})
        EXPECT_FALSE(load(text)) << text;
}

TEST_F(LibraryFaultConfig, CountsAndSignalsAreWrittenWhereTheConfigurationSays) {
    sim::reset();
    ASSERT_TRUE(load("clock virtual\ndevice meter\nsilent-from 1\ncounts-out " + dir + "counts.txt\nsignal-at 1 " + dir +
                     "frame1\n"));
    ASSERT_EQ(FT_OK, open(0, &handle));
    ASSERT_EQ(FT_OK, setTimeouts(handle, 50, 50));
    ASSERT_EQ(FT_OK, purge(handle, FT_PURGE_RX | FT_PURGE_TX));
    send(frame("DATABASE"));
    EXPECT_EQ(Bytes{0x06}, receive(1));
    // The signal file is not there after frame 0 and appears once frame 1 arrives.
    EXPECT_NE(0, access((dir + "frame1").c_str(), F_OK));
    send(frame("a"));
    EXPECT_EQ(0, access((dir + "frame1").c_str(), F_OK));   // frame 1 has arrived
    // Silence from frame 1 leaves both reads empty; these are the two timed-out reads the counts
    // report.
    EXPECT_TRUE(receive(1).empty());
    EXPECT_TRUE(receive(1).empty());
    ASSERT_EQ(FT_OK, close(handle));
    // The counts are checked after the close.
    EXPECT_EQ("usb-requests 2\npurge-rx 1\npurge-tx 1\nreads-timed-out 2\n", slurp(dir + "counts.txt"));
}

}  // namespace
