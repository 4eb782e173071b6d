// kplx asks the bridge only for what a load needs: the open, the set-up, the latency timer read
// and set, one purge before DATABASE and the timer put back, besides the EEPROM's words;
// never a request a frame. And a meter that answers twice still cannot pass its second answer
// off as the next frame's: what the host holds is dropped before each frame. Through the
// simulator backend (the D2XX entry points) and through libftdi1 on the emulated FT232R.
#include "libftdi_fixture.h"

#include <map>
#include <sstream>

using namespace kplxtest;

namespace {

class Requests : public Libftdi, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        Libftdi::SetUp();
        if (std::string(GetParam()) == "sim") {
            backend = "sim";
            via.clear();
        }
    }
    bool throughUsb() const { return backend == "libftdi"; }

    std::string counted(const std::string &name, const std::string &extra = "") const
    {
        return meter(name, "counts-out " + (dir / (name + ".counts")).string() + "\n" + extra);
    }

    // The device's counts-out: "usb-requests", each kind of request, "reads-timed-out".
    std::map<std::string, int> counts(const std::string &name) const
    {
        std::map<std::string, int> c;
        std::istringstream in(readText(dir / (name + ".counts")));
        std::string key;
        int n = 0;
        while (in >> key >> n)
            c[key] = n;
        return c;
    }
};

TEST_P(Requests, WholeLoadMakesAtMostADozenRequestsBesidesTheEepromWords)
{
    config(counted("KP000001"));
    Ran r = kplx({"load", packed});
    ASSERT_EQ(0, r.code) << r.err;
    std::map<std::string, int> c = counts("KP000001");
    const std::string all = readText(dir / "KP000001.counts");
    EXPECT_EQ(64, c["eeprom-read"]) << all;
    EXPECT_EQ(1, c["purge-rx"]) << all;   // the one purge, before DATABASE
    EXPECT_EQ(0, c["purge-tx"]) << all;
    EXPECT_EQ(2, c["set-latency"]) << all;   // 2 ms for the load, and back to 16
    EXPECT_LE(c["usb-requests"] - c["eeprom-read"], 12) << all;
    if (throughUsb()) {
        // The model counted every control transfer the bridge was sent.
        EXPECT_EQ(std::to_string(c["usb-requests"]), usb("KP000001", "controls")) << readText(dir / "usb.txt");
    }
    EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db"));
}

TEST_P(Requests, RetryPurgesOnceMoreBeforeItsDatabase)
{
    config("time-scale 0.01\n" + counted("KP000001", "nak-at 42\n"));
    Ran r = kplx({"load", "--retries", "1", packed});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ(2, counts("KP000001")["purge-rx"]) << readText(dir / "KP000001.counts");
}

struct Twice {
    const char *what;
    const char *link;    // the link model's lines ("": bytes reach the host as they are sent)
    const char *meter;   // the faults
    int code;
    const char *says;
};

// Block 5 is answered with four ACKs and block 6 with NAK: taken one byte a read and not
// dropped, the queued ACKs would be read as block 6's answer and the NAK lost. Block 6
// answered ACK, NAK, 'A': the junk must not fail block 7.
TEST_P(Requests, MeterThatAnswersTwiceCannotPassItsSecondAnswerForTheNextReply)
{
    std::vector<Twice> cases = {
        {"extra ACKs before a NAK", "", "raw-at 5 06 06 06 06\nnak-at 6\n", 5, "the meter answered 0x15 (NAK) to block 6 of 548"},
        {"junk after an ACK", "", "raw-at 6 06 15 41\n", 0, ""},
    };
    if (!throughUsb()) {
        // On the bridge model, on the simulator's clock: every byte of the answer reaches the
        // chip before the ACK's packet leaves it.
        cases.push_back({"extra ACKs, bridge model", "clock virtual\nlink latency-ms 16 process-ms 1\n",
                         "raw-at 5 06 06 06 06\nnak-at 6\n", 5, "the meter answered 0x15 (NAK) to block 6 of 548"});
        cases.push_back({"junk, bridge model", "clock virtual\nlink latency-ms 16 process-ms 1\n", "raw-at 6 06 15 41\n",
                         0, ""});
    }
    for (const Twice &c : cases) {
        config(std::string(c.link) + meter("KP000001", c.meter));
        Ran r = kplx({"load", packed});
        EXPECT_EQ(c.code, r.code) << c.what << "\n" << r.err;
        EXPECT_NE(std::string::npos, (r.out + r.err).find(c.says)) << c.what << ": " << r.out << r.err;
        if (c.code == 0)
            EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db")) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Requests, ::testing::Values("sim", "libftdi"));

}  // namespace
