/*
 * Tests the packet framing. buildPacket wraps a payload as STX 0x02, one length byte, the payload,
 * and a checksum byte that is the complement of the low byte of length plus payload. parsePacket
 * checks such a frame and unpacks it into a NUL-terminated string, returning the payload length or
 * -1. sendPacket builds a frame and writes it through a ComAccess port, checked here against the
 * frames the simulated device records.
 */
#include "fixture.h"

#include "utility/packet.h"
#include "utility/com_access.h"

#include <cstring>

namespace {

// Builds into a stack buffer of FRAME_BUFFER_SIZE and copies only the byte count buildPacket
// returns, so tests compare exact frames with no trailing buffer bytes.
std::vector<unsigned char> frameOf(const std::string &payload)
{
    unsigned char frame[FRAME_BUFFER_SIZE];
    int size = buildPacket(payload.data(), static_cast<int>(payload.size()), frame);
    return std::vector<unsigned char>(frame, frame + size);
}

// --- Building -------------------------------------------------------------------------------

TEST(Framing, KnownFramesByteForByte)
{
    // Worked checksum for "END": LEN 3 plus 0x45, 0x4E and 0x44 gives 0xDA, and its complement is
    // the final 0x25.
    EXPECT_EQ((std::vector<unsigned char>{0x02, 0x03, 0x45, 0x4E, 0x44, 0x25}), frameOf("END"));
    EXPECT_EQ((std::vector<unsigned char>{0x02, 0x08, 0x44, 0x41, 0x54, 0x41, 0x42, 0x41, 0x53, 0x45, 0xC2}),
              frameOf("DATABASE"));
    EXPECT_EQ((std::vector<unsigned char>{0x02, 0x07, 0x56, 0x45, 0x52, 0x53, 0x49, 0x4F, 0x4E, 0xD2}),
              frameOf("VERSION"));
    EXPECT_EQ((std::vector<unsigned char>{0x02, 0x07, 0x53, 0x55, 0x43, 0x43, 0x45, 0x53, 0x53, 0xDF}),
              frameOf("SUCCESS"));
}

TEST(Framing, FullBlockHasLen80AndSumOfLenAndPayload)
{
    unsigned char block[128];
    // The sum starts at 0x80 because the LEN byte of a 128-byte payload counts in the checksum.
    // The cast at the last check keeps only the low byte of ~sum, so carries past 8 bits do not
    // matter. The frame is 1 + 1 + 128 + 1 = 131 bytes.
    unsigned sum = 0x80;
    for (int i = 0; i < 128; ++i) {
        block[i] = static_cast<unsigned char>(i * 7 + 3);
        sum += block[i];
    }
    unsigned char frame[FRAME_BUFFER_SIZE];
    ASSERT_EQ(131, buildPacket(block, 128, frame));
    EXPECT_EQ(0x02, frame[0]);
    EXPECT_EQ(0x80, frame[1]);
    EXPECT_EQ(0, memcmp(block, frame + 2, 128));
    EXPECT_EQ(static_cast<unsigned char>(~sum), frame[130]);
}

// --- Checking -------------------------------------------------------------------------------

TEST(Parsing, LenZeroIsAnEmptyString)
{
    // LEN 0 with checksum 0xFF, the complement of 0, is a valid empty frame. The stale text must
    // be replaced by an empty string.
    const unsigned char frame[] = {0x02, 0x00, 0xFF};
    char out[8] = "stale";
    EXPECT_EQ(0, parsePacket(frame, sizeof frame, out, sizeof out));
    EXPECT_STREQ("", out);
}

TEST(Parsing, ChecksumOffByOneIsInvalidAndOutputEmpty)
{
    std::vector<unsigned char> f = frameOf("SUCCESS");
    char out[64] = "stale";
    // The checksum is raised by one here and then lowered by two, which leaves it one below the
    // right value. Both neighbours must fail, and a failure also clears out.
    f.back() = static_cast<unsigned char>(f.back() + 1);
    EXPECT_EQ(-1, parsePacket(f.data(), f.size(), out, sizeof out));
    EXPECT_STREQ("", out);
    f.back() = static_cast<unsigned char>(f.back() - 2);
    EXPECT_EQ(-1, parsePacket(f.data(), f.size(), out, sizeof out));
}

TEST(Parsing, RoundTripOfAllByteValues)
{
    std::string payload;
    // The payload holds bytes 5, 9, ... 253. Each is odd, so none is zero and the string
    // comparison covers the whole payload. The 63 bytes plus the terminator fill out[64] exactly.
    for (int i = 1; i <= 63; ++i)
        payload += static_cast<char>(i * 4 + 1);
    std::vector<unsigned char> f = frameOf(payload);
    char out[64];
    EXPECT_EQ(63, parsePacket(f.data(), f.size(), out, sizeof out));
    EXPECT_EQ(payload, std::string(out));
}

TEST(Parsing, ZeroByteInsidePayloadEndsTheString)
{
    // The explicit length keeps the embedded NUL. The return value is still the payload length 5,
    // but positions 2 to 5 must all be zero. So neither "CD" nor the 'x' fill survives through the
    // terminator.
    std::vector<unsigned char> f = frameOf(std::string("AB\0CD", 5));
    char out[16];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(5, parsePacket(f.data(), f.size(), out, sizeof out));
    EXPECT_STREQ("AB", out);
    for (int i = 2; i <= 5; ++i)
        EXPECT_EQ(0, out[i]) << i;
}

TEST(Parsing, NoStxIsInvalid)
{
    std::vector<unsigned char> f = frameOf("END");
    f[0] = 0x06;
    char out[8];
    EXPECT_EQ(-1, parsePacket(f.data(), f.size(), out, sizeof out));
}

TEST(Parsing, ChecksumBeyondTheBytesThatArrivedIsInvalid)
{
    std::vector<unsigned char> f = frameOf("SUCCESS");
    char out[64];
    // The checksum sits at offset 2 + LEN. It must lie within the given size: one byte short, the
    // bare 2-byte header and an empty buffer are all rejected.
    EXPECT_EQ(-1, parsePacket(f.data(), f.size() - 1, out, sizeof out));
    EXPECT_EQ(-1, parsePacket(f.data(), 2, out, sizeof out));
    EXPECT_EQ(-1, parsePacket(f.data(), 0, out, sizeof out));
    EXPECT_EQ(7, parsePacket(f.data(), f.size(), out, sizeof out));
}

TEST(Parsing, PayloadThatDoesNotFitTheOutputIsInvalid)
{
    // 64 payload bytes need 65 bytes with the terminator, one more than out holds. The frame is
    // refused and out is emptied, while 63 bytes fit.
    std::vector<unsigned char> f = frameOf(std::string(64, 'v'));
    char out[64];
    EXPECT_EQ(-1, parsePacket(f.data(), f.size(), out, sizeof out));
    EXPECT_STREQ("", out);
    f = frameOf(std::string(63, 'v'));
    EXPECT_EQ(63, parsePacket(f.data(), f.size(), out, sizeof out));
}

// --- Sending --------------------------------------------------------------------------------

class Sending : public HostTest {};

TEST_F(Sending, OneWriteOfTheWholeFrame)
{
    installDriver();
    sim::addDevice(sim::DeviceConfig());
    ComAccess port;
    ASSERT_EQ(0u, port.openAndConfigure(0, 115200, 8, 0, 0));
    // The return value is the payload length, while bytesWritten counts the whole 11-byte frame:
    // STX, LEN, 8 payload bytes and the checksum.
    EXPECT_EQ(8, sendPacket(port, "DATABASE", 8));
    EXPECT_EQ(11u, port.bytesWritten);
    port.closePort();
    ASSERT_EQ(1u, sim::frames(0).size());
    EXPECT_EQ(frameOf("DATABASE"), sim::frames(0)[0].bytes);
    EXPECT_TRUE(sim::frames(0)[0].valid);
}

// LEN is one byte, so buildPacket can write a 258-byte frame; sendPacket's buffer must hold it
// (AddressSanitizer catches a write past its end).
TEST_F(Sending, LongestPayloadFitsTheFrameBuffer)
{
    installDriver();
    sim::addDevice(sim::DeviceConfig());
    ComAccess port;
    ASSERT_EQ(0u, port.openAndConfigure(0, 115200, 8, 0, 0));
    const std::string payload(255, 'x');
    EXPECT_EQ(255, sendPacket(port, payload.data(), 255));
    // The largest LEN of 255 gives 255 + 3 = 258 bytes in a single write.
    EXPECT_EQ(258u, port.bytesWritten);
    port.closePort();
    ASSERT_EQ(1u, sim::frames(0).size());
    EXPECT_EQ(frameOf(payload), sim::frames(0)[0].bytes);
}

TEST_F(Sending, ClosedPortSendsNothing)
{
    installDriver();
    ComAccess port;
    // The port was never opened: sendPacket still reports the payload length 3 but writes no byte.
    EXPECT_EQ(3, sendPacket(port, "END", 3));
    EXPECT_EQ(0u, port.bytesWritten);
}

}  // namespace
