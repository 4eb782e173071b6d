/*
 * Tests queryMeters, which lists the simulated USB devices, asks each meter for its version text,
 * adds each valid answer to a list box and returns how many it added. Devices come from
 * sim::DeviceConfig, and addRawMeter replaces a meter's reply with exact bytes, optionally
 * delivered in pieces, to exercise the rules on framing, checksum, length and timing.
 * versionAnswer builds a correct reply as ACK followed by a buildPacket frame. Tests check the
 * count, the list items, the frames sent to each device and the simulated clock.
 */
#include "fixture.h"

#include "utility/packet.h"
#include "utility/meter_versions.h"

#include <algorithm>

namespace {

// The frame is three bytes longer than the text, so the 9-character text below gives a 12-byte
// frame and a 13-byte reply.
std::vector<uint8_t> versionAnswer(const std::string &text)
{
    unsigned char frame[FRAME_BUFFER_SIZE];
    int size = buildPacket(text.data(), static_cast<int>(text.size()), frame);
    std::vector<uint8_t> reply{ACK};
    reply.insert(reply.end(), frame, frame + size);
    return reply;
}

class Versions : public HostTest {
protected:
    HWND list = nullptr;

    void SetUp() override
    {
        HostTest::SetUp();
        installDriver();
        // A new list box per test, so items() shows only what this test's query added.
        list = testhost::makeListBox();
    }

    int addMeter(const std::string &version, const sim::Faults &faults = sim::Faults())
    {
        sim::DeviceConfig config;
        config.version = version;
        config.faults = faults;
        return sim::addDevice(config);
    }

    // Its EEPROM fails the meter identity check, so the query must skip it without sending it
    // anything.
    int addCable()
    {
        sim::DeviceConfig cable;
        cable.role = sim::Role::cable;
        cable.eeprom.description = "FT232R USB UART";
        cable.eeprom.invertDtr = 0;
        cable.eeprom.cbus4 = 1;
        return sim::addDevice(cable);
    }

    // A meter that answers "VERSION" with exactly these bytes.
    int addRawMeter(const std::vector<uint8_t> &reply, std::vector<int> pieces = {})
    {
        sim::Faults f;
        // From frame 0 on, the simulator answers with rawReply instead of the version text;
        // replyPieces sets how many bytes each read receives.
        f.rawReplyAtFrame = 0;
        f.rawReply = reply;
        f.replyPieces = std::move(pieces);
        return addMeter("unused", f);
    }

    const std::vector<std::string> &items() { return testhost::listBoxItems(list); }
};

TEST_F(Versions, NoDevicesGivesZeroAndAnEmptyList)
{
    EXPECT_EQ(0, queryMeters(list));
    EXPECT_TRUE(items().empty());
}

// The utility takes a listing that failed for no devices, as it always has.
TEST_F(Versions, FailedListingGivesZeroAndOpensNothing)
{
    addMeter("KPLX Meter V2.10");
    sim::setListFailure(0, 1e9);
    EXPECT_EQ(0, queryMeters(list));
    EXPECT_TRUE(items().empty());
    // No frame and no USB request reach the device, so a failed listing ends the query before any
    // device is opened.
    EXPECT_TRUE(sim::frames(0).empty());
    EXPECT_EQ(0, sim::usbRequests(0));
}

TEST_F(Versions, TwoMetersAndACable)
{
    addMeter("KPLX Meter V2.10");
    addCable();
    addMeter("KPLX Meter V1.07");
    EXPECT_EQ(2, queryMeters(list));
    std::vector<std::string> got = items();
    // Sorted because the test does not fix the order in which the meters are listed.
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"KPLX Meter V1.07", "KPLX Meter V2.10"}), got);
    EXPECT_TRUE(sim::frames(1).empty());   // nothing is ever sent to a cable
}

TEST_F(Versions, NullListStillCounts)
{
    addMeter("KPLX Meter V2.10");
    // A null list box only skips adding items; the count is still returned.
    EXPECT_EQ(1, queryMeters(nullptr));
}

TEST_F(Versions, AskedWithTheVersionFrame)
{
    addMeter("V");
    queryMeters(list);
    ASSERT_EQ(1u, sim::frames(0).size());
    // The question is one frame holding the seven letters of VERSION, ten bytes in all.
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x07, 'V', 'E', 'R', 'S', 'I', 'O', 'N', 0xD2}), sim::frames(0)[0].bytes);
}

TEST_F(Versions, NakIsSkipped)
{
    sim::Faults f;
    // A NAK to the first frame drops this meter, while the next one is still queried and listed.
    f.nakAtFrame = 0;
    addMeter("KPLX Meter V2.10", f);
    addMeter("KPLX Meter V3.00");
    EXPECT_EQ(1, queryMeters(list));
    EXPECT_EQ(std::vector<std::string>{"KPLX Meter V3.00"}, items());
}

TEST_F(Versions, SilentMeterIsSkippedAfterFiveShortReads)
{
    sim::Faults f;
    f.silentFromFrame = 0;
    addMeter("KPLX", f);
    double before = sim::nowMs();
    EXPECT_EQ(0, queryMeters(list));
    // Each of the five reads waits out 200 ms on the simulated clock, so the skip takes at least
    // 1000 ms and ends within 100 ms more.
    EXPECT_GE(sim::nowMs() - before, 5 * 200.0);
    EXPECT_LT(sim::nowMs() - before, 5 * 200.0 + 100);
}

TEST_F(Versions, AnswerInPiecesOfThreeAndTenIsJoined)
{
    std::vector<uint8_t> answer = versionAnswer("KPLX V2.1");   // 1 + 12 bytes
    ASSERT_EQ(13u, answer.size());
    // The 13 bytes arrive as 3 and then 10, and they are joined before the frame is checked.
    addRawMeter(answer, {3, 10});
    EXPECT_EQ(1, queryMeters(list));
    EXPECT_EQ(std::vector<std::string>{"KPLX V2.1"}, items());
}

TEST_F(Versions, FrameStillArrivingAfterFiveBytesIsWaitedFor)
{
    // ACK alone, then ten bytes: five bytes are in, but the frame LEN announces is not.
    std::vector<uint8_t> answer = versionAnswer("KPLX Meter V2.10");
    addRawMeter(answer, {1, 10});
    EXPECT_EQ(1, queryMeters(list));
    EXPECT_EQ(std::vector<std::string>{"KPLX Meter V2.10"}, items());
}

TEST_F(Versions, FrameInMoreThanFivePiecesIsSkippedWithinFiveReads)
{
    std::vector<uint8_t> answer = versionAnswer("KPLX Meter V2.10");
    // Six one-byte pieces would need six reads; with five reads allowed the frame never completes,
    // and the meter is dropped within the five-read time limit.
    addRawMeter(answer, {1, 1, 1, 1, 1, 1});
    double before = sim::nowMs();
    EXPECT_EQ(0, queryMeters(list));
    EXPECT_TRUE(items().empty());
    EXPECT_LT(sim::nowMs() - before, 5 * 200.0 + 100);
}

TEST_F(Versions, BadChecksumIsSkipped)
{
    std::vector<uint8_t> answer = versionAnswer("KPLX Meter V2.10");
    // Flipping the lowest bit of the last byte, the checksum, is enough to reject the answer.
    answer.back() ^= 1;
    addRawMeter(answer);
    EXPECT_EQ(0, queryMeters(list));
    EXPECT_TRUE(items().empty());
}

TEST_F(Versions, EmptyVersionFrameInOneReadIsSkipped)
{
    // A zero-length frame arrives whole in one read but carries no text, so nothing is listed.
    addRawMeter({0x06, 0x02, 0x00, 0xFF});
    EXPECT_EQ(0, queryMeters(list));
}

TEST_F(Versions, AnswerWithoutAckIsSkipped)
{
    std::vector<uint8_t> answer = versionAnswer("KPLX Meter V2.10");
    // Only the leading byte is changed and the frame after it is intact, so the missing ACK alone
    // causes the skip.
    answer[0] = 0x00;
    addRawMeter(answer);
    EXPECT_EQ(0, queryMeters(list));
}

TEST_F(Versions, UnpluggedDeviceIsSkipped)
{
    sim::Faults f;
    f.unplugAtFrame = 0;
    addMeter("KPLX Meter V3.00");
    // The failing meter is added second, so the first meter's answer is kept even though a later
    // device fails.
    addMeter("KPLX Meter V2.10", f);
    EXPECT_EQ(1, queryMeters(list));
    EXPECT_EQ(std::vector<std::string>{"KPLX Meter V3.00"}, items());
}

TEST_F(Versions, DeviceThatCannotBeOpenedIsSkipped)
{
    sim::Faults f;
    f.openFails = true;
    // The open failure on the first device does not stop the second from being queried.
    addMeter("KPLX Meter V2.10", f);
    addMeter("KPLX Meter V3.00");
    EXPECT_EQ(1, queryMeters(list));
}

TEST_F(Versions, FailedEepromReadDoesNotRejectANewPort)
{
    sim::Faults f;
    f.eepromReadFails = true;
    // As in the identity tests, a failed EEPROM read leaves a new port counted as a meter, so it
    // is still queried and listed.
    addMeter("KPLX Meter V2.10", f);
    EXPECT_EQ(1, queryMeters(list));
}

TEST_F(Versions, TextOf63CharactersIsAcceptedAnd64Skipped)
{
    // 63 characters is the longest text accepted; 64 is rejected rather than cut, so only the 'a'
    // text appears.
    addMeter(std::string(63, 'a'));
    addMeter(std::string(64, 'b'));
    EXPECT_EQ(1, queryMeters(list));
    EXPECT_EQ(std::vector<std::string>{std::string(63, 'a')}, items());
}

TEST_F(Versions, FrameReachingBeyondTheReplyIsSkipped)
{
    // LEN 0x7F puts the checksum at reply[130], past the 128-byte reply buffer.
    std::vector<uint8_t> answer{0x06, 0x02, 0x7F};
    // Padding to 140 bytes ensures the reply has bytes enough, so the only fault is the frame
    // reaching past the reply buffer.
    answer.resize(140, 'x');
    addRawMeter(answer);
    EXPECT_EQ(0, queryMeters(list));
}

TEST_F(Versions, PortsAreClosedAfterTheQuery)
{
    addMeter("KPLX Meter V2.10");
    addCable();
    queryMeters(list);
    // The second query finds the meter again only if the first one closed every port it opened.
    EXPECT_EQ(1, queryMeters(list));   // a device left open would fail to reopen
}

}  // namespace
