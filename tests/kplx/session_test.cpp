// One meter's session in this process, through the simulator backend, with a link that lets
// the test act at the very moment kplx does something: a stop that comes while the bridge is
// being tuned, and a second Ctrl-C while a read is waiting for a silent meter.
#include "kplx/files/database_file.h"
#include "kplx/session/transfer.h"
#include "kplx_run.h"
#include "kplx/link/d2xx_link.h"
#include "kplx/link/sim_backend.h"
#include "sim/sim.h"
#include "sim_driver.h"

#include <functional>

using namespace kplxtest;
using namespace kplx;

namespace {

// Passes every call on to the real link, and calls the test's hooks on the way.
class Watched : public link::MeterLink {
public:
    explicit Watched(link::MeterLink &inner) : inner_(inner) {}

    std::function<void()> onTuning;      // the bridge's latency timer is being set short
    std::function<void()> onRead;        // a read is about to wait
    int writes = 0;

    link::Status readEeprom(link::EepromRecord &record) override { return inner_.readEeprom(record); }
    link::Status claim() override { return inner_.claim(); }
    link::Status configure() override { return inner_.configure(); }
    link::Status setTimeouts(uint32_t readMs, uint32_t writeMs) override { return inner_.setTimeouts(readMs, writeMs); }
    link::Status write(const uint8_t *data, size_t size) override
    {
        ++writes;
        return inner_.write(data, size);
    }
    link::Status read(uint8_t *buffer, size_t want, size_t &got) override
    {
        if (onRead)
            onRead();
        return inner_.read(buffer, want, got);
    }
    link::Status purgeReceive() override { return inner_.purgeReceive(); }
    link::Status purgeTransmit() override { return inner_.purgeTransmit(); }
    link::Status dropReceived() override { return inner_.dropReceived(); }
    link::Status getLatencyTimer(uint8_t &ms) override { return inner_.getLatencyTimer(ms); }
    link::Status setLatencyTimer(uint8_t ms) override
    {
        if (ms < 16 && onTuning)
            onTuning();
        return inner_.setLatencyTimer(ms);
    }
    void cancelReadsWhen(const std::atomic<bool> *flag) override { inner_.cancelReadsWhen(flag); }

private:
    link::MeterLink &inner_;
};

// The simulator's FT_Read, watched: `onEmptyRead` runs when a call came back with nothing,
// its timeout waited out, so that the test acts while a longer read is under way.
FtReadFn simRead = nullptr;
std::function<void()> onEmptyRead;

FT_STATUS WINAPI watchedRead(FT_HANDLE handle, LPVOID buffer, DWORD count, LPDWORD got)
{
    FT_STATUS s = simRead(handle, buffer, count, got);
    if (s == FT_OK && *got == 0 && onEmptyRead)
        onEmptyRead();
    return s;
}

class Session : public KplxTest {
protected:
    void TearDown() override
    {
        onEmptyRead = nullptr;
        KplxTest::TearDown();
    }

    // The simulator with the devices of `text`, and its first meter open and configured;
    // with `readWatched`, its FT_Read is watchedRead.
    void open(const std::string &text, bool readWatched = false)
    {
        config(text);
        setenv("KPLX_SIM_CONFIG", (dir / "sim.cfg").c_str(), 1);
        std::string error;
        backend = link::makeSimBackend(error);
        ASSERT_NE(nullptr, backend) << error;
        if (readWatched) {
            DriverFunctions functions;
            ASSERT_TRUE(bindDriverFunctions(simProc, nullptr, functions));
            simRead = functions.read;
            functions.read = watchedRead;
            OptionalDriverFunctions optional = {};
            bindOptionalDriverFunctions(simProc, nullptr, optional);
            link::DeviceListFunctions list;
            link::bindDeviceListFunctions(simProc, nullptr, list);
            backend = link::makeD2xxBackend(functions, optional, list);
        }
        std::vector<link::DeviceInfo> devices;
        ASSERT_EQ(link::Status::ok, backend->enumerate(devices));
        ASSERT_FALSE(devices.empty());
        ASSERT_EQ(link::Status::ok, backend->open(devices[0], meter, error)) << error;
        ASSERT_EQ(link::Status::ok, meter->claim());
        ASSERT_EQ(link::Status::ok, meter->configure());
        writeFile(dir / "small.db", pattern(9 * 128 + 118, 4));   // ten blocks
        database = readDatabaseFile((dir / "small.db").string(), true);
        ASSERT_TRUE(database.ok()) << database.error;
    }

    MeterReport load(link::MeterLink &through)
    {
        SessionOptions options;
        MeterProgress progress;
        return loadMeter(through, database.view, options, progress, StopRequest{stop, abandon}, nullptr);
    }

    std::unique_ptr<link::Backend> backend;
    std::unique_ptr<link::MeterLink> meter;
    DatabaseFile database;
    std::atomic<bool> stop{false}, abandon{false};
};

TEST_F(Session, StopWhileTheBridgeIsTunedSendsNoFrameAndPutsTheBridgeBack)
{
    open("device meter\n");
    Watched watched(*meter);
    watched.onTuning = [this] { stop = true; };
    MeterReport r = load(watched);
    EXPECT_EQ(Outcome::interrupted, r.outcome);
    EXPECT_EQ("interrupted before the transfer began", r.message);
    EXPECT_TRUE(r.attempts.empty());
    EXPECT_EQ(0, watched.writes);
    EXPECT_TRUE(sim::frames(0).empty());
    EXPECT_EQ((std::vector<int>{2, 16}), sim::port(0).latencySets);
    EXPECT_TRUE(r.tuning.restored);
}

TEST_F(Session, AbandonEndsTheWaitForASilentMeterWithinTheRead)
{
    // Real time: each of the two reads for block 3's reply would wait 6 s, in calls of 100 ms.
    open("device meter\nsilent-from 3\n", true);
    int reads = 0;
    Watched watched(*meter);
    watched.onRead = [&] { ++reads; };
    // Once the read for block 3 (after DATABASE, blocks 1 and 2, one read each) has waited a
    // call in vain, so that it is waiting: Ctrl-C twice.
    onEmptyRead = [&] {
        if (reads >= 4) {
            stop = true;
            abandon = true;
        }
    };
    MeterReport r = load(watched);
    EXPECT_EQ(Outcome::interrupted, r.outcome);
    EXPECT_EQ("interrupted: gave up waiting for the reply to block 3 of 10", r.message);
    EXPECT_EQ(4, reads);   // the first read was given up: no second one followed
    EXPECT_EQ(4u, sim::frames(0).size());
    EXPECT_EQ((std::vector<int>{2, 16}), sim::port(0).latencySets);
    ASSERT_EQ(1u, r.attempts.size());
    EXPECT_EQ(4u, r.attempts[0].framesSent);
}

}  // namespace
