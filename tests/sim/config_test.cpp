// The configuration file and the output files the end-to-end tests read.
#include "sim_support.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>

using simtest::Bytes;
using simtest::frame;

namespace {

// ctest runs each test in a process of its own, side by side: each gets a folder of its own.
class Config : public simtest::SimTest {
protected:
    // Ends in '/', so file names are appended to it directly.
    std::string dir;

    // The base fixture is set up first and torn down last, around this folder's life.
    void SetUp() override {
        simtest::SimTest::SetUp();
        std::string pattern = ::testing::TempDir() + "kplx-sim-config-XXXXXX";
        // mkdtemp fills in the X's in place, so writing through the string's own buffer leaves
        // `pattern` naming the folder just made.
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir = pattern + "/";
    }
    void TearDown() override {
        // Only the three files these tests write are removed; rmdir then fails quietly if anything
        // else was left behind.
        for (const char *f : {"sim_config.txt", "sim_db.bin", "sim_frames.txt"})
            std::remove((dir + f).c_str());
        rmdir(dir.c_str());
        simtest::SimTest::TearDown();
    }

    // The text replaces the file on each call, and the result is whatever loadConfig makes of it.
    bool load(const std::string &text) {
        std::ofstream(dir + "sim_config.txt") << text;
        return sim::loadConfig(dir + "sim_config.txt");
    }
    // Reads the whole file as bytes; a file not yet written yields "".
    static std::string slurp(const std::string &path) {
        std::ostringstream s;
        s << std::ifstream(path, std::ios::binary).rdbuf();
        return s.str();
    }
};

TEST_F(Config, DirectivesReachTheDevices) {
    sim::reset();
    // Three devices, meter, cable, meter; lines after '#' and blank lines are skipped, and
    // indentation is allowed.
    ASSERT_TRUE(load("# two meters and a cable\ntime-scale 0.5\nlink latency-ms 2 process-ms 3\n"
                     "device meter\nversion KPLX Meter V3.00   # comment\nvendor-id 0x0403\ncbus4 7\n"
                     "raw-at 5 15 0602\npieces 3 10\n"
                     "device cable\n  open-fail\nunplug-at 2\n\ndevice meter\nserial ABC\n"
                     "eeprom-fail-from-open 0x2\nheld-from 100\nheld-until 2500\nheld-from 3000\n"));
    ASSERT_EQ(3, sim::deviceCount());
    const sim::DeviceConfig &a = sim::device(0);
    EXPECT_EQ("KPLX Meter V3.00", a.version);
    EXPECT_EQ(7, a.eeprom.cbus4);
    // The hex words after the frame number are joined into one reply: "15" and "0602" give 0x15,
    // 0x06, 0x02.
    EXPECT_EQ((Bytes{0x15, 0x06, 0x02}), a.faults.rawReply);
    EXPECT_EQ((std::vector<int>{3, 10}), a.faults.replyPieces);
    // Serials not given default by position and role: the first meter gets KP000001, the second
    // device, a cable, gets FT000002.
    EXPECT_EQ("KP000001", a.eeprom.serialNumber);
    EXPECT_EQ("FT000002", sim::device(1).eeprom.serialNumber);
    EXPECT_TRUE(sim::device(1).faults.openFails);
    EXPECT_EQ(2, sim::device(1).faults.unplugAtFrame);
    EXPECT_EQ("ABC", sim::device(2).eeprom.serialNumber);
    // A device that names no eeprom-fail-from-open keeps -1, while 0x2 is read as hex for the
    // third.
    EXPECT_EQ(-1, a.faults.eepromFailFromOpen);
    EXPECT_EQ(2, sim::device(2).faults.eepromFailFromOpen);
    EXPECT_FALSE(sim::device(2).faults.eepromReadFails);
    ASSERT_EQ(2u, sim::device(2).held.size());
    EXPECT_EQ(100, sim::device(2).held[0].fromMs);
    EXPECT_EQ(2500, sim::device(2).held[0].untilMs);
    EXPECT_EQ(3000, sim::device(2).held[1].fromMs);
    // A held-from with no held-until after it holds forever.
    EXPECT_TRUE(std::isinf(sim::device(2).held[1].untilMs));
    EXPECT_TRUE(a.held.empty());
}

TEST_F(Config, ErrorsNameTheLineAndChangeNothing) {
    sim::reset();
    sim::useDefaultConfig();
    // Each text is refused, and the single default device is still there after it, so a failed
    // load leaves the configuration as it was.
    for (const char *text : {"device meter\nwobble 1\n", "description X\n", "device meter\nraw-at 1 0G\n",
                             "device meter\nnak-at -1\n", "time-scale 0\n", "link latency-ms\n",
                             "device meter\neeprom-fail-from-open\n", "device meter\neeprom-fail-from-open -1\n",
                             "device meter\neeprom-fail-from-open 1 2\n", "device meter\nheld-until 5\n",
                             "device meter\nheld-from 5\nheld-from 9\n", "device meter\nheld-from 5\nheld-until 5\n",
                             "device meter\nheld-from 5\nheld-until 9\nheld-from 9\n", "device meter\nheld-from\n"}) {
        EXPECT_FALSE(load(text)) << text;
        EXPECT_EQ(1, sim::deviceCount());
    }
    EXPECT_FALSE(load("device meter\n\n  cbus4 x\n"));
    EXPECT_EQ("line 3: cbus4 needs a number up to 15", sim::configError());
    // 16 is one past the largest four-bit value.
    EXPECT_FALSE(load("device meter\ncbus4 16\n"));   // a nibble of the EEPROM
    EXPECT_EQ("line 2: cbus4 needs a number up to 15", sim::configError());
    EXPECT_FALSE(sim::loadConfig(dir + "sim_no_such_file.txt"));
}

// Every directive's words are read by one set of rules: a refusal names the directive and what it
// takes, or the word that spoiled a list; a line of no known directive before any device is
// refused as out of place.
TEST_F(Config, RefusalsNameTheDirectiveAndWhatItTakes) {
    sim::reset();
    // Each pair is a text and the exact message configError must give for it.
    const std::pair<const char *, const char *> cases[] = {
        {"wobble 1\n", "line 1: wobble before any device line"},
        {"device meter\nwobble 1\n", "line 2: unknown directive wobble"},
        {"device meter\nnak-at 0x80000000\n", "line 2: nak-at needs a frame number"},
        {"device meter\nvendor-id 1 2\n", "line 2: vendor-id needs a number up to 65535"},
        {"device meter\nfree-after-looks 0\n", "line 2: free-after-looks needs a number of listings from 1"},
        {"device meter\nopen-fail 1\n", "line 2: open-fail takes nothing"},
        {"device meter\npurge-fail 1 2\n", "line 2: purge-fail may take the call it fails from (from 0)"},
        {"usb-request-ms 1000.5\n", "line 1: usb-request-ms needs one number from 0 to 1000"},
        {"clock Virtual\n", "line 1: clock virtual | real"},
        {"list-fail 5 5\n", "line 1: list-fail takes nothing, FROM-MS, or FROM-MS UNTIL-MS with UNTIL after FROM"},
        {"link latency-ms 1 process-ms\n", "line 1: link takes pairs: latency-ms L process-ms P"},
        {"link wobble 1 latency-ms x\n", "line 1: unknown link setting wobble"},
        {"device meter\nraw-at 5 06 0G 1\n", "line 2: bad hex 0G"},
        {"device meter\npieces\n", "line 2: pieces needs sizes"},
        {"device meter\npieces 3 0 x\n", "line 2: bad piece size 0"},
        {"device meter\nbulk-in-error EIO\n", "line 2: bulk-in-error needs EIO | EOVERFLOW and a frame number"},
        {"device meter\nsignal-at 5\vfile\n", "line 2: signal-at needs a frame number and a file"},   // no gap for a name
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(load(c.first)) << c.first;
        EXPECT_EQ(c.second, sim::configError()) << c.first;
    }
}

// A count left off is 0; a file or a text is the rest of the line, spaces and all.
TEST_F(Config, LeftOffCountsAreZeroAndNamesTakeTheRestOfTheLine) {
    sim::reset();
    // purge-fail with no count starts from call 0 with FT_IO_ERROR, as the first entry shows;
    // status-fail names its own status.
    ASSERT_TRUE(load("device meter\npurge-fail\ntimeouts-fail 3\nstatus-fail FT_Read FT_OTHER_ERROR\n"
                     "signal-at 0x10   C:\\my files\\frame 16\ndescription  A\\x23B \\x1B[2J  \nraw-at 2\n"))
        << sim::configError();
    const sim::DeviceConfig &d = sim::device(0);
    ASSERT_EQ(3u, d.faults.statusFails.size());
    EXPECT_EQ(0, d.faults.statusFails[0].fromCall);
    EXPECT_EQ(static_cast<uint32_t>(FT_IO_ERROR), d.faults.statusFails[0].status);
    EXPECT_EQ(3, d.faults.statusFails[1].fromCall);
    EXPECT_EQ(0, d.faults.statusFails[2].fromCall);
    EXPECT_EQ(static_cast<uint32_t>(FT_OTHER_ERROR), d.faults.statusFails[2].status);
    ASSERT_EQ(1u, d.signals.size());
    // The hex 0x10 is frame 16, and the file keeps its inner space.
    EXPECT_EQ(16, d.signals[0].first);
    EXPECT_EQ("C:\\my files\\frame 16", d.signals[0].second);
    // The leading gap and trailing spaces go, the inner space stays, and \x23 and \x1B are decoded
    // as bytes.
    EXPECT_EQ("A#B \x1B[2J", d.eeprom.description);
    EXPECT_EQ(2, d.faults.rawReplyAtFrame);   // a reply of no bytes
    EXPECT_TRUE(d.faults.rawReply.empty());
}

TEST_F(Config, OutputsAreWrittenWhenTheDeviceCloses) {
    sim::DeviceConfig c = sim::defaultConfig(sim::Role::meter);
    c.databaseOut = dir + "sim_db.bin";
    c.framesOut = dir + "sim_frames.txt";
    // A file left from an earlier run would otherwise make the first check before close see old
    // bytes.
    std::remove(c.databaseOut.c_str());
    start({c});
    Bytes bad = frame("zz");
    // Flipping every bit of the last byte spoils the frame, which the meter must refuse.
    bad.back() ^= 0xFF;
    for (const Bytes &f : {frame("DATABASE"), frame("ab"), bad, frame("END")}) send(f);
    // Nothing is written to the database file until the device closes.
    EXPECT_EQ("", slurp(c.databaseOut));
    ASSERT_EQ(FT_OK, close(handle));
    // Only the payload of the good frame between DATABASE and END reaches the file; the spoiled
    // frame adds nothing.
    EXPECT_EQ("ab", slurp(c.databaseOut));
    // One line per frame received, the spoiled one included, which differs in its second field and
    // in the reply written.
    EXPECT_EQ("0.000 1 02084441544142415345C2 0.000 0.000 06\n"
              "0.000 1 020261623A 0.000 0.000 06\n"
              "0.000 0 02027A7AF6 0.000 0.000 15\n"
              "0.000 1 0203454E4425 0.000 0.000 06020753554343455353DF\n",
              slurp(c.framesOut));
}

}  // namespace
