// The station's device watch through libusb's hot-plug events, on emulated FT232R bridges
// plugged in while it waits: an event wakes a long wait, but never cuts a wait shorter than
// the settle time, so two looks at the devices stay that far apart during a burst of plug-ins.
#include "kplx_run.h"

#include <sstream>

using namespace kplxtest;

namespace {

class DeviceWatch : public KplxTest {
protected:
    void SetUp() override
    {
        KplxTest::SetUp();
        program = KPLX_WATCH_PROBE;
        via = {KPLX_EMULATOR, "--"};
    }

    static double figure(const std::string &out, const std::string &name)
    {
        std::istringstream in(out);
        for (std::string word; in >> word;) {
            double value = -1;
            if (word == name && in >> value)
                return value;
        }
        return -1;
    }
};

TEST_F(DeviceWatch, BurstOfPlugInsNeverCutsAWaitShorterThanTheSettleTime)
{
    // Twelve meters, one every 20 ms, long after the probe has started listening.
    std::string devices;
    for (int i = 1; i <= 12; ++i)
        devices += "device meter\nport 1-" + std::to_string(i) + "\nplug-in-at " + std::to_string(3000 + 20 * i) + "\n";
    config(devices);
    Ran r = kplx({"12", "50"});
    ASSERT_EQ(0, r.code) << r.err;
    // The first plug-in woke the minute's wait: the events do arrive.
    EXPECT_LT(figure(r.out, "first-wait-ms"), 60000) << r.out;
    EXPECT_GE(figure(r.out, "shortest-ms"), 50) << r.out;
}

}  // namespace
