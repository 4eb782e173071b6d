/*
 * Tests the timer-driven transfer of the executable's appended database to a simulated meter.
 * startTransfer loads and validates the self-image, opens and configures the port held in
 * transfer.port, and starts two window timers. After the first SETTLE_TIMER tick, each STEP_TIMER
 * tick passed to routeTransferTimer sends one frame, in the order DATABASE, every block, then END,
 * and reads the meter's reply. Outcomes are checked through the message boxes that testhost
 * records and the frames, replies, timings and received bytes that sim records. The global
 * transfer and selfImage persist between calls, so the fixture zeroes and frees them for each
 * test.
 */
#include "fixture.h"

#include "utility/self_image.h"
#include "utility/packet.h"
#include "utility/transfer_timer.h"
#include "utility/com_access.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace {

const char kTransferExePath[] = "C:\\Users\\user\\Downloads\\kplx-loader.exe";
// The address of a dummy object gives a distinct, non-null window handle without creating a
// window.
HWND__ windowTag;
HWND const window = &windowTag;

std::vector<unsigned char> makeDatabase(uint32_t n)
{
    std::vector<unsigned char> db(n);
    // An xorshift generator with a fixed seed gives every test the same pseudo-random database, so
    // neighbouring blocks differ.
    uint32_t x = 0x12345678;
    for (auto &b : db) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return db;
}

std::vector<unsigned char> packedExe(const std::vector<unsigned char> &db)
{
    // A 4096-byte program part, then the database, then the same trailer as the self-image tests:
    // the size least significant byte first, then "DATA".
    std::vector<unsigned char> exe(4096, 0x90);
    exe.insert(exe.end(), db.begin(), db.end());
    uint32_t n = static_cast<uint32_t>(db.size());
    for (int i = 0; i < 4; ++i)
        exe.push_back(static_cast<unsigned char>(n >> (8 * i)));
    exe.insert(exe.end(), {'D', 'A', 'T', 'A'});
    return exe;
}

// What the meter must end up with: every block sent, the last one padded with zeros.
std::vector<unsigned char> expectedReceived(const std::vector<unsigned char> &db)
{
    std::vector<unsigned char> exe = packedExe(db);
    std::vector<unsigned char> tail(exe.begin() + 4096, exe.end());
    // n / 128 whole blocks plus one last block holding the leftover bytes and the trailer,
    // zero-padded. For 70085 bytes this gives 547 + 1 = 548 blocks, so the 70093-byte tail is
    // padded to 70144.
    size_t blocks = db.size() / 128 + 1;
    tail.resize(blocks * 128, 0);
    return tail;
}

class Transfer : public HostTest {
protected:
    ComAccess port;

    void SetUp() override
    {
        HostTest::SetUp();
        installDriver();
        freeSelfImage();
        quietMode = 0;
        // transfer is zeroed and pointed at the fixture's port, so no step index, flag or handle
        // carries over from another test.
        memset(&transfer, 0, sizeof transfer);
        transfer.port = &port;
        testhost::setCommandLine(std::string("\"") + kTransferExePath + "\"");
    }

    void TearDown() override
    {
        // Closing the port and freeing the image here keeps a test that stops mid-transfer from
        // leaking into the next one.
        port.closePort();
        freeSelfImage();
    }

    int addMeter(const sim::Faults &faults = sim::Faults())
    {
        sim::DeviceConfig config;
        config.faults = faults;
        return sim::addDevice(config);
    }

    void useDatabase(const std::vector<unsigned char> &db) { testhost::addFile(kTransferExePath, packedExe(db)); }

    // Delivers the window's timer ticks as the message loop would, until the transfer ends.
    int tickUntilIdle(int maxTicks = 5000)
    {
        // Each loop pass delivers a settle tick and then a step tick, but only for timers that
        // still exist. maxTicks bounds a transfer that never ends, and the return value is the
        // number of passes used.
        int ticks = 0;
        while (transfer.active && ticks < maxTicks) {
            if (testhost::timers().count(SETTLE_TIMER))
                routeTransferTimer(window, SETTLE_TIMER);
            if (testhost::timers().count(STEP_TIMER))
                routeTransferTimer(window, STEP_TIMER);
            ++ticks;
        }
        return ticks;
    }

    void run()
    {
        startTransfer(window);
        tickUntilIdle();
    }

    size_t countFrames(const std::vector<unsigned char> &frame)
    {
        size_t n = 0;
        // Counts the recorded frames equal byte for byte to the given one, which is used to see
        // how many DATABASE commands went out.
        for (const auto &f : sim::frames(0))
            n += f.bytes == frame;
        return n;
    }
};

std::vector<unsigned char> transferFrameOf(const std::string &payload)
{
    unsigned char frame[FRAME_BUFFER_SIZE];
    int size = buildPacket(payload.data(), static_cast<int>(payload.size()), frame);
    return std::vector<unsigned char>(frame, frame + size);
}

// --- Successful transfers -------------------------------------------------------------------

TEST_F(Transfer, SampleSizedDatabaseArrivesWhole)
{
    addMeter();
    std::vector<unsigned char> db = makeDatabase(70085);
    useDatabase(db);
    startTransfer(window);
    // 550 steps: the DATABASE command, 548 block frames and END.
    EXPECT_EQ(550, transfer.stepCount);
    tickUntilIdle();

    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
    EXPECT_EQ(0x2040u, testhost::messageBoxes()[0].type);
    EXPECT_EQ(expectedReceived(db), sim::receivedDatabase(0));
    EXPECT_TRUE(sim::databaseComplete(0));
    ASSERT_EQ(550u, sim::frames(0).size());   // DATABASE, 548 blocks, END
    EXPECT_EQ(transferFrameOf("DATABASE"), sim::frames(0).front().bytes);
    EXPECT_EQ(transferFrameOf("END"), sim::frames(0).back().bytes);
    // progress ends equal to stepCount, and the finished transfer has closed the port and killed
    // both timers.
    EXPECT_EQ(550, transfer.progress);
    EXPECT_EQ(0, transfer.active);
    EXPECT_EQ(nullptr, port.handle);
    EXPECT_TRUE(testhost::timers().empty());
}

TEST_F(Transfer, EveryBlockFrameIsBuiltFromItsBlock)
{
    addMeter();
    std::vector<unsigned char> db = makeDatabase(1000);
    useDatabase(db);
    run();
    std::vector<unsigned char> sent = expectedReceived(db);
    const auto &frames = sim::frames(0);
    // 1000 bytes give 7 whole blocks plus the last block, with DATABASE and END making 10 frames.
    // Block k is compared with frame k + 1.
    ASSERT_EQ(1000u / 128 + 3, frames.size());
    for (size_t k = 0; k + 2 < frames.size(); ++k) {
        std::string block(sent.begin() + static_cast<long>(k * 128), sent.begin() + static_cast<long>(k * 128 + 128));
        EXPECT_EQ(transferFrameOf(block), frames[k + 1].bytes) << "block " << k;
    }
}

TEST_F(Transfer, OneBlockDatabaseSendsTwoBlocks)
{
    addMeter();
    std::vector<unsigned char> db = makeDatabase(128);
    useDatabase(db);
    startTransfer(window);
    // A single whole block still sends two blocks, the second being only the trailer and zeros.
    // With DATABASE and END that makes 4 frames and 256 received bytes.
    EXPECT_EQ(4, transfer.stepCount);
    tickUntilIdle();
    ASSERT_EQ(4u, sim::frames(0).size());
    EXPECT_EQ(expectedReceived(db), sim::receivedDatabase(0));
    EXPECT_EQ(256u, sim::receivedDatabase(0).size());
    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
}

TEST_F(Transfer, StepMinusOneSetsTimeoutsAndSendsNothing)
{
    addMeter();
    useDatabase(makeDatabase(300));
    // startTransfer only sets up: a 6000 ms read timeout, a 100 ms write timeout, a 10 ms step
    // timer and a 20 ms settle timer, and no frame is sent.
    startTransfer(window);
    EXPECT_EQ(1, transfer.active);
    EXPECT_EQ(1, transfer.settling);
    EXPECT_EQ(0, transfer.stepIndex);
    EXPECT_EQ(6000u, port.readTimeout);
    EXPECT_EQ(100u, port.writeTimeout);
    EXPECT_TRUE(sim::frames(0).empty());
    EXPECT_EQ(10u, testhost::timers().at(STEP_TIMER));
    EXPECT_EQ(20u, testhost::timers().at(SETTLE_TIMER));
}

TEST_F(Transfer, StepTicksWaitForTheSettleTimer)
{
    addMeter();
    useDatabase(makeDatabase(300));
    startTransfer(window);
    // Step ticks before the settle tick do nothing. The settle tick kills its own timer, and the
    // first step then sends DATABASE. progress lags one tick behind: it is 0 after the first frame
    // and 1 after the next tick.
    for (int i = 0; i < 5; ++i)
        routeTransferTimer(window, STEP_TIMER);
    EXPECT_TRUE(sim::frames(0).empty());
    routeTransferTimer(window, SETTLE_TIMER);
    EXPECT_EQ(0u, testhost::timers().count(SETTLE_TIMER));
    routeTransferTimer(window, STEP_TIMER);
    EXPECT_EQ(1u, sim::frames(0).size());
    EXPECT_EQ(0, transfer.progress);
    routeTransferTimer(window, STEP_TIMER);
    EXPECT_EQ(1, transfer.progress);
}

TEST_F(Transfer, TicksWhileIdleAndOtherTimersAreIgnored)
{
    addMeter();
    // With no transfer active, a step tick is ignored, and so is an id that is neither transfer
    // timer.
    routeTransferTimer(window, STEP_TIMER);
    routeTransferTimer(window, 1);
    EXPECT_TRUE(sim::frames(0).empty());
    EXPECT_TRUE(testhost::messageBoxes().empty());
}

TEST_F(Transfer, TicksDuringAMessageBoxDoNotReenterTheStep)
{
    addMeter();
    useDatabase(makeDatabase(128));
    size_t framesDuringBox = 0;
    // The callback runs while the box is shown, as a modal loop would deliver ticks. All 4 frames
    // were already sent, and the extra ticks must add nothing.
    testhost::onMessageBox([&](const testhost::MessageBoxCall &) {
        for (int i = 0; i < 3; ++i) {
            routeTransferTimer(window, STEP_TIMER);
            routeTransferTimer(window, SETTLE_TIMER);
        }
        framesDuringBox = sim::frames(0).size();
    });
    run();
    EXPECT_EQ(4u, framesDuringBox);
    EXPECT_EQ(4u, sim::frames(0).size());
    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
}

// The Transfer command dispatched by a message box's modal loop while a step still runs: the
// step owns the port, so a new transfer must not start only to be closed by it half-way.
TEST_F(Transfer, TransferCommandDuringAStepIsIgnored)
{
    addMeter();
    useDatabase(makeDatabase(300));
    bool nested = false;
    // The nested flag makes only the first box start a nested transfer. That nested start is
    // ignored, so only one DATABASE frame is ever sent.
    testhost::onMessageBox([&](const testhost::MessageBoxCall &) {
        if (nested)
            return;
        nested = true;
        startTransfer(window);
        tickUntilIdle();
    });
    run();
    EXPECT_EQ(1u, countFrames(transferFrameOf("DATABASE")));
    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
    EXPECT_EQ(nullptr, port.handle);
}

// --- The bridge's latency timer -------------------------------------------------------------

// Every reply left the bridge at an expiry of one timer of `periodMs`: all on one grid.
void expectRepliesOnOneGrid(double periodMs)
{
    const std::vector<sim::FrameRecord> &frames = sim::frames(0);
    ASSERT_FALSE(frames.empty());
    for (const sim::FrameRecord &f : frames) {
        // Each reply's readable time, measured from the first reply, must be a whole number of
        // periods, within 1e-6.
        double periods = (f.replyReadableMs - frames[0].replyReadableMs) / periodMs;
        EXPECT_NEAR(periods, std::round(periods), 1e-6) << f.replyReadableMs;
    }
}

void useLinkModel()
{
    sim::Link link;
    link.enabled = true;
    sim::setLink(link);   // 16 ms latency timer at open, meter 1 ms a frame
}

// After a frame: the meter's 1 ms, then the reply's wire time.
double replyInChipMs(const sim::FrameRecord &f)
{
    // The meter's 1 ms plus 10 bits per byte at 115200 baud, in ms: bytes × 10 × 1000 / 115200. A
    // 1-byte reply gives about 1.087 ms.
    return 1 + static_cast<double>(f.reply.size()) * 10000.0 / 115200;
}

TEST_F(Transfer, LibraryWithTheLatencyFunctionsRunsTheTimerShortForTheTransfer)
{
    // With simLookupWithNames the library offers the latency functions. latencySets records
    // TUNED_LATENCY_MS being set and the 16 ms read at open being put back.
    installDriver(simLookupWithNames);
    useLinkModel();
    addMeter();
    useDatabase(makeDatabase(1000));
    run();
    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
    // Set for the transfer, put back before the port closed.
    EXPECT_EQ((std::vector<int>{TUNED_LATENCY_MS, 16}), sim::port(0).latencySets);
    expectRepliesOnOneGrid(TUNED_LATENCY_MS);
    for (const sim::FrameRecord &f : sim::frames(0)) {
        // Each reply arrives no earlier than its in-chip time, and at most one tuned period later.
        EXPECT_GE(f.replyReadableMs - f.timeMs, replyInChipMs(f) - 1e-9);
        EXPECT_LE(f.replyReadableMs - f.timeMs, replyInChipMs(f) + TUNED_LATENCY_MS);   // one short period more at most
    }
}

TEST_F(Transfer, FailedTransferPutsTheBridgeBackToo)
{
    installDriver(simLookupWithNames);
    sim::Faults faults;
    faults.nakAtFrame = 3;
    addMeter(faults);
    useDatabase(makeDatabase(1000));
    run();
    EXPECT_EQ(std::vector<std::string>{"Error - Handshake not received"}, boxTexts());
    EXPECT_EQ((std::vector<int>{TUNED_LATENCY_MS, 16}), sim::port(0).latencySets);
}

// The window closed mid-transfer ends it through stopTimers: the bridge gets its latency timer
// back, and the port stays open as it always has at exit.
TEST_F(Transfer, StopMidTransferPutsTheLatencyTimerBackWithoutClosing)
{
    installDriver(simLookupWithNames);
    addMeter();
    useDatabase(makeDatabase(1000));
    startTransfer(window);
    routeTransferTimer(window, SETTLE_TIMER);
    for (int i = 0; i < 3; ++i)
        routeTransferTimer(window, STEP_TIMER);
    ASSERT_EQ(3u, sim::frames(0).size());
    // stopTimers restores the latency timer at once but does not close the port.
    stopTimers(window);
    EXPECT_EQ((std::vector<int>{TUNED_LATENCY_MS, 16}), sim::port(0).latencySets);
    EXPECT_NE(nullptr, port.handle);
    EXPECT_TRUE(sim::port(0).open);
}

// A restart whose reload fails stops the running transfer and leaves its port open for the
// next Transfer to close; the bridge is put back at once all the same.
TEST_F(Transfer, RestartWhoseReloadFailsPutsTheLatencyTimerBack)
{
    installDriver(simLookupWithNames);
    addMeter();
    useDatabase(makeDatabase(1000));
    startTransfer(window);
    routeTransferTimer(window, SETTLE_TIMER);
    routeTransferTimer(window, STEP_TIMER);
    testhost::addFile(kTransferExePath, std::vector<unsigned char>(5000, 0x90));   // no trailer any more
    // The reload fails at trailer validation, so the restart shows the box and restores the
    // latency timer. The port is kept open; the following run closes and reopens it.
    startTransfer(window);
    EXPECT_EQ(std::vector<std::string>{"Invalid binary file"}, boxTexts());
    EXPECT_EQ((std::vector<int>{TUNED_LATENCY_MS, 16}), sim::port(0).latencySets);
    EXPECT_NE(nullptr, port.handle);

    useDatabase(makeDatabase(1000));
    run();
    EXPECT_EQ((std::vector<std::string>{"Invalid binary file", "Transfer Complete!"}), boxTexts());
    EXPECT_EQ((std::vector<int>{TUNED_LATENCY_MS, 16}), sim::port(0).latencySets);   // this open's
}

TEST_F(Transfer, LibraryWithoutThemIsLeftAsItIs)
{
    // The default driver lookup lacks the latency functions, so no set is ever made.
    useLinkModel();
    addMeter();
    useDatabase(makeDatabase(1000));
    run();
    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
    EXPECT_TRUE(sim::port(0).latencySets.empty());
    // Every reply waited for the bridge's own 16 ms timer.
    expectRepliesOnOneGrid(16);
}

// --- Failures before any frame --------------------------------------------------------------

TEST_F(Transfer, NoTrailerShowsInvalidBinaryAndFreesTheImage)
{
    addMeter();
    // 5000 bytes with no trailer: the image is freed, and the port is never opened.
    testhost::addFile(kTransferExePath, std::vector<unsigned char>(5000, 0x90));
    run();
    EXPECT_EQ(std::vector<std::string>{"Invalid binary file"}, boxTexts());
    EXPECT_EQ(0x2010u, testhost::messageBoxes()[0].type);
    EXPECT_EQ(nullptr, selfImage.buffer);
    EXPECT_EQ(nullptr, port.handle);
}

TEST_F(Transfer, DatabaseOf127BytesIsInvalid)
{
    addMeter();
    useDatabase(makeDatabase(127));
    run();
    EXPECT_EQ(std::vector<std::string>{"Invalid binary file"}, boxTexts());
}

TEST_F(Transfer, NoDeviceShowsUsbPortError)
{
    // With no device the port cannot open. The loaded image is not freed on this path.
    useDatabase(makeDatabase(300));
    run();
    EXPECT_EQ(std::vector<std::string>{"USB Port Error"}, boxTexts());
    EXPECT_EQ(0, transfer.active);
    EXPECT_NE(nullptr, selfImage.buffer);
}

TEST_F(Transfer, CableShowsNoDevicesFoundAndIsClosed)
{
    // A device with the cable role is found and opened but is not taken as a meter: the port is
    // closed and no frame is sent.
    sim::DeviceConfig cable;
    cable.role = sim::Role::cable;
    cable.eeprom.description = "FT232R USB UART";
    cable.eeprom.invertDtr = 0;
    sim::addDevice(cable);
    useDatabase(makeDatabase(300));
    run();
    EXPECT_EQ(std::vector<std::string>{"No devices found"}, boxTexts());
    EXPECT_EQ(nullptr, port.handle);
    EXPECT_TRUE(sim::frames(0).empty());
}

TEST_F(Transfer, MissingPortObjectShowsMessageOneAndStartsNothing)
{
    addMeter();
    useDatabase(makeDatabase(300));
    // Without a port object the transfer stops with its message before any timer starts.
    transfer.port = nullptr;
    run();
    EXPECT_EQ(std::vector<std::string>{"Error: Not enough memory to create ComAccess object!"}, boxTexts());
    EXPECT_EQ(0, transfer.active);
    EXPECT_TRUE(testhost::timers().empty());
}

// --- Failures during the transfer -----------------------------------------------------------

TEST_F(Transfer, NakAtABlockStopsWithHandshakeError)
{
    sim::Faults f;
    // Frames are counted from 0 with DATABASE as frame 0. A NAK to frame 3 leaves 4 recorded
    // frames and stops the step timer.
    f.nakAtFrame = 3;
    addMeter(f);
    useDatabase(makeDatabase(1000));
    run();
    EXPECT_EQ(std::vector<std::string>{"Error - Handshake not received"}, boxTexts());
    EXPECT_EQ(0x2010u, testhost::messageBoxes()[0].type);
    EXPECT_EQ(4u, sim::frames(0).size());
    EXPECT_EQ(0, transfer.active);
    EXPECT_EQ(0u, testhost::timers().count(STEP_TIMER));
    EXPECT_EQ(nullptr, port.handle);
    EXPECT_FALSE(sim::databaseComplete(0));
}

TEST_F(Transfer, NakToDatabaseCommandStopsAtOnce)
{
    sim::Faults f;
    // Frame 0 is the DATABASE command itself, so nothing more is sent.
    f.nakAtFrame = 0;
    addMeter(f);
    useDatabase(makeDatabase(1000));
    run();
    EXPECT_EQ(std::vector<std::string>{"Error - Handshake not received"}, boxTexts());
    EXPECT_EQ(1u, sim::frames(0).size());
}

TEST_F(Transfer, SilentMeterFailsAfterTwoReadTimeouts)
{
    sim::Faults f;
    f.silentFromFrame = 2;
    addMeter(f);
    useDatabase(makeDatabase(1000));
    startTransfer(window);
    routeTransferTimer(window, SETTLE_TIMER);
    routeTransferTimer(window, STEP_TIMER);
    routeTransferTimer(window, STEP_TIMER);
    double before = sim::nowMs();
    // Frame 2 is block 1, which gets no reply. The step waits through two 6000 ms read timeouts
    // inside this one tick, which advances the simulated clock by at least 12000 ms.
    routeTransferTimer(window, STEP_TIMER);
    EXPECT_GE(sim::nowMs() - before, 12000.0);
    EXPECT_LT(sim::nowMs() - before, 12500.0);
    EXPECT_EQ(std::vector<std::string>{"Error - Handshake not received"}, boxTexts());
    EXPECT_EQ(0, transfer.active);
    EXPECT_EQ(nullptr, port.handle);
}

TEST_F(Transfer, UnpluggedMidwayIsAHandshakeError)
{
    sim::Faults f;
    f.unplugAtFrame = 5;
    addMeter(f);
    useDatabase(makeDatabase(2000));
    run();
    EXPECT_EQ(std::vector<std::string>{"Error - Handshake not received"}, boxTexts());
    EXPECT_EQ(0, transfer.active);
    EXPECT_EQ(nullptr, port.handle);
}

TEST_F(Transfer, ReplyInPiecesStillAcknowledges)
{
    sim::Faults f;
    // The reply arrives split into pieces and must still be taken as an acknowledgement.
    f.replyPieces = {1, 1};
    addMeter(f);
    std::vector<unsigned char> db = makeDatabase(500);
    useDatabase(db);
    run();
    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
    EXPECT_EQ(expectedReceived(db), sim::receivedDatabase(0));
}

TEST_F(Transfer, ExtraAcksQueuedByTheMeterDoNotHideALaterNak)
{
    // Frame 1 is answered with four ACKs; frame 2 is NAKed. Read one byte at a time without
    // discarding, the queued ACKs would be taken for frame 2's answer and the NAK lost.
    sim::Faults f;
    f.rawReplyAtFrame = 1;
    f.rawReply = {ACK, ACK, ACK, ACK};
    f.nakAtFrame = 2;
    addMeter(f);
    useDatabase(makeDatabase(1000));
    run();
    EXPECT_EQ(std::vector<std::string>{"Error - Handshake not received"}, boxTexts());
    EXPECT_EQ(3u, sim::frames(0).size());
    EXPECT_FALSE(sim::databaseComplete(0));
}

TEST_F(Transfer, JunkAfterAnAckIsNotTakenForTheNextReply)
{
    sim::Faults f;
    f.rawReplyAtFrame = 1;
    // The surplus NAK and 0x41 after frame 1's ACK must be discarded before frame 2's reply is
    // read, so the transfer completes.
    f.rawReply = {ACK, NAK, 0x41};
    addMeter(f);
    std::vector<unsigned char> db = makeDatabase(1000);
    useDatabase(db);
    run();
    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
    EXPECT_EQ(expectedReceived(db), sim::receivedDatabase(0));
}

// --- The driver failing as the library does -----------------------------------------------

// The utility does not look at FT_Write's status: a write that fails or falls short shows as
// a reply that never comes, after the two read timeouts.
void expectWriteFaultEndsInTheHandshakeError(const std::vector<std::string> &boxes)
{
    EXPECT_EQ(std::vector<std::string>{"Error - Handshake not received"}, boxes);
    // The failing write at frame 3 never reaches the meter, so only the first 3 frames are
    // recorded and both read timeouts expire.
    EXPECT_EQ(3u, sim::frames(0).size());   // DATABASE, blocks 0 and 1
    EXPECT_EQ(2, sim::readsTimedOut(0));
    EXPECT_EQ(0, transfer.active);
}

TEST_F(Transfer, WriteThatFailsEndsInTheHandshakeError)
{
    sim::Faults f;
    f.writeFailAtFrame = 3;
    addMeter(f);
    useDatabase(makeDatabase(1000));
    run();
    expectWriteFaultEndsInTheHandshakeError(boxTexts());
    EXPECT_EQ(nullptr, port.handle);
}

TEST_F(Transfer, WriteThatFallsShortEndsInTheHandshakeError)
{
    sim::Faults f;
    f.writeShortAtFrame = 3;
    f.writeShortBytes = 40;
    addMeter(f);
    useDatabase(makeDatabase(1000));
    run();
    expectWriteFaultEndsInTheHandshakeError(boxTexts());
    EXPECT_EQ(nullptr, port.handle);
}

// Of the port's set-up only the flow control's status decides, as the meter has always been
// configured: a baud rate the chip refused goes unnoticed.
TEST_F(Transfer, RefusedFlowControlIsAPortError)
{
    sim::Faults f;
    // A failed flow-control request stops the transfer before any frame is sent.
    f.requestFails = {{sim::Request::flowControl, 0}};
    addMeter(f);
    useDatabase(makeDatabase(300));
    run();
    EXPECT_EQ(std::vector<std::string>{"USB Port Error"}, boxTexts());
    EXPECT_TRUE(sim::frames(0).empty());
}

TEST_F(Transfer, RefusedBaudRateGoesUnnoticed)
{
    sim::Faults f;
    f.requestFails = {{sim::Request::baudRate, 0}};
    addMeter(f);
    useDatabase(makeDatabase(300));
    run();
    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
    // The simulator reports 9600 baud after the refused baud-rate request, yet the transfer
    // completes.
    EXPECT_EQ(9600u, sim::port(0).baudRate);
}

TEST_F(Transfer, LatencyTimerThatCannotBeReadIsLeftAlone)
{
    installDriver(simLookupWithNames);
    sim::Faults f;
    // When the current latency cannot be read, no latency is set at all.
    f.requestFails = {{sim::Request::getLatency, 0}};
    addMeter(f);
    useDatabase(makeDatabase(1000));
    run();
    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
    EXPECT_TRUE(sim::port(0).latencySets.empty());
}

TEST_F(Transfer, LatencyTimerThatCannotBePutBackIsTriedOnceAndTheTransferStands)
{
    installDriver(simLookupWithNames);
    sim::Faults f;
    // The first set to TUNED_LATENCY_MS succeeds. The restoring set fails and is not retried, so
    // there are two set requests in all with only the first recorded, and the transfer still
    // completes.
    f.requestFails = {{sim::Request::setLatency, 1}};
    addMeter(f);
    useDatabase(makeDatabase(1000));
    run();
    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
    EXPECT_EQ(std::vector<int>{TUNED_LATENCY_MS}, sim::port(0).latencySets);
    EXPECT_EQ(2, sim::requests(0, sim::Request::setLatency));
}

// --- The END reply --------------------------------------------------------------------------

struct EndCase {
    // The case name, the raw bytes the meter sends as END's reply, and the message boxes expected.
    const char *what;
    std::vector<uint8_t> reply;
    std::vector<std::string> boxes;
};

// Lets GoogleTest print a case by its name.
void PrintTo(const EndCase &c, std::ostream *os) { *os << c.what; }

class EndReply : public Transfer, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndReply, DecidesCompleteOrError)
{
    const EndCase &c = GetParam();
    sim::Faults f;
    f.rawReplyAtFrame = 3;   // DATABASE, block 0, block 1, END
    f.rawReply = c.reply;
    // An empty reply stands for a meter that stays silent at END, so the reads time out.
    if (c.reply.empty())
        f.silentFromFrame = 3;
    addMeter(f);
    useDatabase(makeDatabase(128));
    run();
    EXPECT_EQ(c.boxes, boxTexts()) << c.what;
    EXPECT_EQ(0, transfer.active);
    EXPECT_EQ(nullptr, port.handle);
    EXPECT_TRUE(testhost::timers().empty());
}

const std::vector<std::string> complete = {"Transfer Complete!"};
const std::vector<std::string> error = {"Transfer Error!"};

// The table fixes which END replies count as complete: a leading ACK, 0x02 as the second byte, 7
// as the third byte, or SUCCESS after other bytes. A lone NAK, other letters or silence give the
// error box.
INSTANTIATE_TEST_SUITE_P(Variants, EndReply,
    ::testing::Values(
        EndCase{"ack then junk", {0x06, 0x99, 0x99}, complete},
        EndCase{"nak then stx", {0x15, 0x02, 0x00}, complete},
        EndCase{"length seven at byte 2", {0x15, 0x00, 0x07}, complete},
        EndCase{"success after junk", {0x15, 0x00, 0x00, 'S', 'U', 'C', 'C', 'E', 'S', 'S'}, complete},
        EndCase{"other letters", {0x15, 0x00, 0x00, 'F', 'A', 'I', 'L', 'U', 'R', 'E'}, error},
        EndCase{"nak alone", {0x15}, error},
        EndCase{"no answer", {}, error}),
    [](const ::testing::TestParamInfo<EndCase> &info) {
        // Test names must be identifiers, so each character that is not alphanumeric becomes '_'.
        std::string name;
        for (const char *p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// --- Restarting -----------------------------------------------------------------------------

TEST_F(Transfer, SecondTransferRestartsFromTheBeginning)
{
    addMeter();
    std::vector<unsigned char> db = makeDatabase(2000);
    useDatabase(db);
    startTransfer(window);
    routeTransferTimer(window, SETTLE_TIMER);
    for (int i = 0; i < 6; ++i)
        routeTransferTimer(window, STEP_TIMER);
    // After DATABASE and five blocks, a second start resets stepIndex and progress. The total is
    // those 6 frames plus 2000 / 128 + 3 for the full run, and the meter still ends with the whole
    // database.
    startTransfer(window);
    EXPECT_EQ(0, transfer.stepIndex);
    EXPECT_EQ(0, transfer.progress);
    tickUntilIdle();
    EXPECT_EQ(2u, countFrames(transferFrameOf("DATABASE")));
    EXPECT_EQ(6u + 2000 / 128 + 3, sim::frames(0).size());
    EXPECT_EQ(expectedReceived(db), sim::receivedDatabase(0));
    EXPECT_EQ(std::vector<std::string>{"Transfer Complete!"}, boxTexts());
}

TEST_F(Transfer, RestartThatFailsEarlyLeavesThePortForTheNextOne)
{
    addMeter();
    std::vector<unsigned char> db = makeDatabase(2000);
    useDatabase(db);
    startTransfer(window);
    routeTransferTimer(window, SETTLE_TIMER);
    routeTransferTimer(window, STEP_TIMER);

    // 300 bytes with no trailer make the restart fail. transfer goes inactive but the port stays
    // open, and the next run must close it before succeeding.
    testhost::addFile(kTransferExePath, std::vector<unsigned char>(300, 0x90));
    startTransfer(window);
    EXPECT_EQ(std::vector<std::string>{"Invalid binary file"}, boxTexts());
    EXPECT_EQ(0, transfer.active);
    EXPECT_NE(nullptr, port.handle);

    useDatabase(db);
    run();
    EXPECT_EQ(2u, boxTexts().size());
    EXPECT_EQ("Transfer Complete!", boxTexts().back());
    EXPECT_EQ(expectedReceived(db), sim::receivedDatabase(0));
}

TEST_F(Transfer, NewTransferAfterAFailureWorks)
{
    sim::Faults f;
    f.nakAtFrame = 2;
    addMeter(f);
    std::vector<unsigned char> db = makeDatabase(600);
    useDatabase(db);
    run();
    ASSERT_EQ(std::vector<std::string>{"Error - Handshake not received"}, boxTexts());
    // After the NAK failure, a second run from scratch completes and delivers the whole database.
    run();
    EXPECT_EQ("Transfer Complete!", boxTexts().back());
    EXPECT_EQ(expectedReceived(db), sim::receivedDatabase(0));
}

}  // namespace
