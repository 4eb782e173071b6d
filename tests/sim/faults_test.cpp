// The faults a test can give a device, counted by frame number from 0.
#include "sim_support.h"
#include "core/d2xx/eeprom_record.h"

#include <cstdio>

#include <unistd.h>

using simtest::Bytes;
using simtest::frame;

namespace {

// Drives emulated meters through their per-device fault settings and checks two things: what a
// client gets back through the D2XX calls of the SimTest base, and what the model recorded in its
// frames and received database. Each test sets fields on the meter's config before start, which
// builds the devices from the given configs and leaves handle open on the first. Frames are
// counted from 0 in the order they are sent, so a fault at frame 2 hits the third frame. sendAll
// frames each payload and sends it without reading, so the replies pile up for one later receive.
// The last test covers entry points that are made missing.
class Faults : public simtest::SimTest {
protected:
    sim::DeviceConfig meter = sim::defaultConfig(sim::Role::meter);
    void sendAll(std::initializer_list<const char *> payloads) {
        for (const char *p : payloads) send(frame(p));
    }
};

TEST_F(Faults, NakAtFrameRejectsThatBlockOnly) {
    // Frames run DATABASE 0, a 1, first b 2: the third reply is the NAK 0x15, the resent b is
    // frame 3 and gets an ACK, and the database keeps one copy of b.
    meter.faults.nakAtFrame = 2;
    start({meter});
    sendAll({"DATABASE", "a", "b", "b", "END"});
    EXPECT_EQ((Bytes{0x06, 0x06, 0x15, 0x06, 0x06}), receive(5));
    EXPECT_EQ((Bytes{'a', 'b'}), sim::receivedDatabase(0));
}

TEST_F(Faults, SilenceFromFrameAnswersAndRecordsNothing) {
    // From frame 1 on the meter stays silent. All three frames are still recorded, but the third
    // gets -1 for the time its reply became readable, and nothing reaches the database.
    meter.faults.silentFromFrame = 1;
    start({meter});
    sendAll({"DATABASE", "a", "END"});
    EXPECT_EQ(Bytes{0x06}, receive(5));
    EXPECT_EQ(3u, sim::frames(0).size());
    EXPECT_DOUBLE_EQ(-1, sim::frames(0)[2].replyReadableMs);
    EXPECT_TRUE(sim::receivedDatabase(0).empty());
}

// A test that looks at the client mid-load holds a reply until it has looked: the read finds
// nothing while the file is missing, and the reply as soon as it is there.
TEST_F(Faults, AnswerWhenHoldsTheReplyUntilItsFileExists) {
    // The pid in the name keeps concurrent test processes from sharing the file.
    const std::string file = ::testing::TempDir() + "answer-when-" + std::to_string(getpid());
    // A file left by an earlier run would release the reply at once.
    std::remove(file.c_str());
    meter.answerWhen = {{1, file}};
    start({meter});
    sendAll({"DATABASE", "a"});
    EXPECT_EQ(Bytes{0x06}, receive(2));   // DATABASE's ACK only: a's waits
    // While the file is missing, a second read still finds nothing.
    EXPECT_TRUE(receive(1).empty());
    // Creating the file, even empty, releases frame 1's ACK.
    std::fclose(std::fopen(file.c_str(), "wb"));
    EXPECT_EQ(Bytes{0x06}, receive(1));
    sendAll({"END"});
    EXPECT_EQ(Bytes{0x06}, receive(1));
    EXPECT_EQ(Bytes{'a'}, sim::receivedDatabase(0));
    std::remove(file.c_str());
}

TEST_F(Faults, RawReplyReplacesTheNormalOne) {
    // Frame 1 is END: x still gets its ACK 06, END's reply becomes the four raw bytes, and y gets
    // the normal ACK, six bytes in all.
    meter.faults.rawReplyAtFrame = 1;
    meter.faults.rawReply = {0x06, 0x02, 0x01, 0x41};
    start({meter});
    sendAll({"x", "END", "y"});
    EXPECT_EQ((Bytes{0x06, 0x06, 0x02, 0x01, 0x41, 0x06}), receive(6));
}

TEST_F(Faults, PiecesCapEachReadWithoutWaiting) {
    // The 20-byte reply comes in reads capped at 3 and then 10; whatever is left after the listed
    // pieces (here 7 bytes) comes in one read.
    meter.faults.replyPieces = {3, 10};
    start({meter});
    send(frame("VERSION"));   // a 20-byte reply
    EXPECT_EQ(3u, receive(100).size());
    EXPECT_EQ(2u, receive(2).size());     // within a piece
    EXPECT_EQ(8u, receive(100).size());   // the rest of that piece
    EXPECT_EQ(7u, receive(100).size());
    EXPECT_DOUBLE_EQ(0, sim::nowMs());
    // A new reply starts at the first piece again, so the 1-byte ACK fits under the cap of 3.
    send(frame("X"));                     // every reply starts over
    EXPECT_EQ(Bytes{0x06}, receive(100));
}

TEST_F(Faults, UnplugFailsTheHandleAndShiftsTheListing) {
    // Both frame 0 and frame 1 are recorded; after that the handle gets FT_IO_ERROR on writes,
    // reads and settings alike.
    meter.faults.unplugAtFrame = 1;
    sim::DeviceConfig other = sim::defaultConfig(sim::Role::meter);
    other.eeprom.serialNumber = "KP000002";
    start({meter, other});
    sendAll({"DATABASE", "a"});
    EXPECT_EQ(FT_IO_ERROR, send(frame("b")));
    EXPECT_TRUE(receive(5, FT_IO_ERROR).empty());
    EXPECT_EQ(FT_IO_ERROR, setTimeouts(handle, 1, 1));
    EXPECT_EQ(2u, sim::frames(0).size());
    EXPECT_EQ(1u, listed());
    char serial[64];
    // The listing by index now gives the remaining device at index 0.
    ASSERT_EQ(FT_OK, listDevices(nullptr, serial, 0x40000000UL | 1));
    EXPECT_STREQ("KP000002", serial);
    EXPECT_EQ(FT_OK, close(handle));
    // The first close still succeeds on the dead handle; only a second close fails.
    EXPECT_EQ(FT_INVALID_HANDLE, close(handle));
}

TEST_F(Faults, EepromAndOpenFailures) {
    meter.faults.eepromReadFails = true;
    sim::DeviceConfig broken = sim::defaultConfig(sim::Role::meter);
    broken.faults.openFails = true;
    start({meter, broken});
    FT_PROGRAM_DATA data{};
    EXPECT_EQ(FT_EEPROM_READ_FAILED, eeRead(handle, &data));
    FT_HANDLE h = nullptr;
    // The device whose open fails is still counted in the listing.
    EXPECT_EQ(FT_DEVICE_NOT_OPENED, open(1, &h));
    EXPECT_EQ(2u, listed());
    sim::unplug(0);
    // Once the device is unplugged, the read reports FT_IO_ERROR rather than
    // FT_EEPROM_READ_FAILED.
    EXPECT_EQ(FT_IO_ERROR, eeRead(handle, &data));
}

TEST_F(Faults, EepromFailsFromTheGivenOpenOn) {
    // The open done by start is open 0 and reads fine; opens 1 and 2 fail their EEPROM reads.
    meter.faults.eepromFailFromOpen = 1;
    start({meter});   // open 0
    EepromStrings strings;
    FT_PROGRAM_DATA data;
    prepareEepromRead(data, strings.manufacturer, strings.manufacturerId, strings.description, strings.serialNumber,
                      0x0403, 0x6001);
    EXPECT_EQ(FT_OK, eeRead(handle, &data));
    EXPECT_STREQ("Quorvel KPLX", strings.description);
    EXPECT_EQ(FT_OK, eeRead(handle, &data));   // the same handle still reads
    ASSERT_EQ(FT_OK, close(handle));
    for (int later = 1; later <= 2; ++later) {
        ASSERT_EQ(FT_OK, open(0, &handle)) << later;
        EXPECT_EQ(FT_EEPROM_READ_FAILED, eeRead(handle, &data)) << later;
        ASSERT_EQ(FT_OK, close(handle));
    }
    // A failed open is not counted.
    sim::DeviceConfig busy = sim::defaultConfig(sim::Role::meter);
    busy.faults.eepromFailFromOpen = 1;
    start({busy});
    FT_HANDLE other = nullptr;
    // The device is already open through handle, so this open fails. If it counted as open 1, the
    // read on handle would still pass, since that handle belongs to open 0.
    EXPECT_EQ(FT_DEVICE_NOT_OPENED, open(0, &other));
    EXPECT_EQ(FT_OK, eeRead(handle, &data));
}

TEST(Ordinals, MissingOnesAreNotFoundUntilReset) {
    sim::reset();
    sim::setMissingOrdinals({FT_ORDINAL_SET_TIMEOUTS});
    // A missing ordinal is missing both by number and by its name.
    EXPECT_EQ(nullptr, sim::procByOrdinal(FT_ORDINAL_SET_TIMEOUTS));
    EXPECT_EQ(nullptr, sim::lookupProc(0, "FT_SetTimeouts"));
    EXPECT_EQ(sim::procByOrdinal(FT_ORDINAL_READ), sim::lookupProc(0, "FT_Read"));
    // Ordinals with no entry point resolve to nothing even without setMissingOrdinals.
    for (int unused : {0, 5, 10, 62}) EXPECT_EQ(nullptr, sim::procByOrdinal(unused));
    sim::reset();
    EXPECT_NE(nullptr, sim::procByOrdinal(FT_ORDINAL_SET_TIMEOUTS));
}

}  // namespace
