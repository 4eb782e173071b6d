// A station's board of slots: each state as it reads, a meter pulled out (after its result, or
// while it loads), a slot whose meter failed and then loaded, the counts, lines kept within the
// width with the counts kept last; the live display drawing it; and a station with slots on a
// terminal, which shows it, while without one its lines stay as they were.
#include "kplx/output/live_lines.h"
#include "kplx/output/plain_lines.h"
#include "kplx/output/slot_board.h"
#include "load_fixture.h"
#include "terminal_run.h"

#include <pty.h>

#include <cstdlib>

using namespace kplxtest;
using kplx::SlotBoard;

namespace {

using Lines = std::vector<std::string>;

// --- the board as a value ------------------------------------------------------------------

TEST(SlotBoard, EachStateReadsAsItIsInTheJobsOrder)
{
    SlotBoard board({"A1", "A2", "B10", "B2"});
    board.started("B2", "KP000104");
    board.progress("B2", 41);
    board.started("A2", "KP000102");
    board.result("A2", "KP000102", false, "nak", 3.2);
    board.started("A1", "KP000101");
    board.result("A1", "KP000101", true, "ok", 7.66);
    EXPECT_EQ((Lines{"A1   ok KP000101 7.7 s      1 ok, 0 failed", "A2   failed KP000102 nak    0 ok, 1 failed",
                     "B10  empty", "B2   loading KP000104 41 %"}),
              board.lines(80));
}

TEST(SlotBoard, ProgressCountsOnlyWhileAMeterLoads)
{
    SlotBoard board({"A1"});
    board.progress("A1", 50);   // nothing there yet
    EXPECT_EQ(Lines{"A1  empty"}, board.lines(80));
    board.started("A1", "KP000101");
    board.progress("A1", 250);
    EXPECT_EQ(Lines{"A1  loading KP000101 100 %"}, board.lines(80));
    board.result("A1", "KP000101", true, "ok", 1.0);
    board.progress("A1", 10);   // a late look at the meter just done
    EXPECT_EQ(Lines{"A1  ok KP000101 1.0 s  1 ok, 0 failed"}, board.lines(80));
}

TEST(SlotBoard, APulledMeterEmptiesItsSlotAndItsResultStays)
{
    SlotBoard board({"A1", "A2"});
    board.started("A1", "KP000101");
    board.result("A1", "KP000101", true, "ok", 7.7);
    board.left("A1");
    // Pulled out while it loads: the slot stays busy until its result, then is empty at once.
    board.started("A2", "KP000102");
    board.progress("A2", 30);
    board.left("A2");
    EXPECT_EQ("A2  loading KP000102 30 %", board.lines(80)[1]);
    board.result("A2", "KP000102", false, "unplugged", 2.0);
    EXPECT_EQ((Lines{"A1  empty (last: ok KP000101 7.7 s)          1 ok, 0 failed",
                     "A2  empty (last: failed KP000102 unplugged)  0 ok, 1 failed"}),
              board.lines(80));
    board.left("A2");   // the listing that saw it go, after the result: no change
    EXPECT_EQ("A2  empty (last: failed KP000102 unplugged)  0 ok, 1 failed", board.lines(80)[1]);
}

TEST(SlotBoard, ASlotWhoseMeterFailedThenLoadedCountsBoth)
{
    SlotBoard board({"A1"});
    board.started("A1", "KP000101");
    board.result("A1", "KP000101", false, "wrong-version", 0.4);
    board.left("A1");
    board.started("A1", "KP000101");
    EXPECT_EQ(Lines{"A1  loading KP000101 0 %  0 ok, 1 failed"}, board.lines(80));
    board.result("A1", "KP000101", true, "ok", 7.7);
    board.started("A1", "KP000105");   // a meter left and the next one plugged in between two looks
    board.result("A1", "KP000105", true, "ok", 7.9);
    EXPECT_EQ(Lines{"A1  ok KP000105 7.9 s  2 ok, 1 failed"}, board.lines(80));
}

TEST(SlotBoard, EventsForOtherNamesChangeNothing)
{
    SlotBoard board({"A1"});
    board.started("", "KP000101");
    board.result("A2", "KP000102", true, "ok", 7.7);
    board.left("a1");
    EXPECT_EQ(Lines{"A1  empty"}, board.lines(80));
}

TEST(SlotBoard, IgnoredPortsAreNamedOnceEachBelowTheSlots)
{
    SlotBoard board({"A1"});
    board.ignored("1-2.4");
    board.ignored("1-2.5");
    board.ignored("1-2.4");
    EXPECT_EQ((Lines{"A1  empty", "ignored: 1-2.4, 1-2.5"}), board.lines(80));
}

TEST(SlotBoard, LinesKeepWithinTheWidthAndAHundredColumns)
{
    const std::string longName(32, 'S');
    SlotBoard board({longName, "A2"});
    board.started(longName, "KP000101");
    board.result(longName, "KP000101", false, "wrong-version", 0.4);
    board.started("A2", std::string(60, 'K'));
    for (int i = 0; i < 30; ++i)
        board.ignored("1-2." + std::to_string(i));
    for (int columns : {200, 100, 60, 50, 20, 3, 1, 0, -5}) {
        const size_t width = static_cast<size_t>(std::max(1, std::min(columns, 100)));
        for (const std::string &line : board.lines(columns))
            EXPECT_LE(line.size(), width) << columns << ": " << line;
    }
    // Narrow: the state is cut and says so; the counts stay whole in their column.
    const Lines narrow = board.lines(70);
    EXPECT_EQ(longName + "  failed KP000101 w...  0 ok, 1 failed", narrow[0]);
    EXPECT_EQ("A2" + std::string(32, ' ') + "loading KKKKKKKKK...", narrow[1]);
    EXPECT_EQ(70u, narrow[2].size());
    EXPECT_EQ("...", narrow[2].substr(67));
    // Wide: the ignored ports' line runs to a hundred columns, not to the terminal's edge.
    EXPECT_EQ(100u, board.lines(200)[2].size());
}

// --- the live display drawing it ----------------------------------------------------------------

class BoardDisplay : public ::testing::Test {
protected:
    void SetUp() override { out = open_memstream(&buffer, &length); }
    void TearDown() override
    {
        display.reset();
        std::fclose(out);
        std::free(buffer);
    }

    // Live lines, or with `plain`, plain lines.
    void start(int rows, bool plain = false)
    {
        kplx::ProgressOutput output;
        output.size = [rows] { return kplx::platform::TerminalSize{100, rows}; };
        output.out = output.err = out;
        if (plain)
            display = std::make_unique<kplx::PlainLines>(true, false, output);
        else
            display = std::make_unique<kplx::LiveLines>(true, output);
        display->fileRead({25600, 200, ""});
        display->showSlots({"A1", "A2", "A3"});
    }

    std::string redraw()
    {
        display->update();
        std::fflush(out);
        std::string frame(buffer + seen, length - seen);
        seen = length;
        return frame;
    }

    std::FILE *out = nullptr;
    char *buffer = nullptr;
    size_t length = 0, seen = 0;
    std::unique_ptr<kplx::Sink> display;
};

TEST_F(BoardDisplay, ItTakesTheMetersPlaceWithTheirPercent)
{
    start(30);
    kplx::MeterProgress progress;
    progress.phase = kplx::MeterPhase::loading;
    kplx::MeterIdentity meter;
    meter.slot = "A2";
    meter.serial = "KP000102";
    display->meterStarted("A2 KP000102 at 0x122", progress, meter);
    progress.blocksSent = 83;
    display->status("station: waiting for meters");
    const std::string frame = redraw();
    EXPECT_NE(std::string::npos, frame.find("\rA1  empty\x1b[K\n\rA2  loading KP000102 41 %\x1b[K\n\rA3  empty\x1b[K\n"
                                            "\rstation: waiting for meters\x1b[K\n"))
        << frame;
    EXPECT_EQ(std::string::npos, frame.find("[####")) << frame;   // no meter's own bar
}

TEST_F(BoardDisplay, TooFewRowsForTheBoardShowTheMetersAsBefore)
{
    start(4);   // three slots, the status and the cursor's line: five
    kplx::MeterProgress progress;
    kplx::MeterIdentity meter;
    meter.slot = "A1";
    display->meterStarted("A1 KP000101", progress, meter);
    display->status("station: waiting for meters");
    const std::string frame = redraw();
    EXPECT_EQ(std::string::npos, frame.find("empty")) << frame;
    EXPECT_NE(std::string::npos, frame.find("A1 KP000101 [")) << frame;
}

TEST_F(BoardDisplay, NoneBesidesATerminal)
{
    start(30, true);
    kplx::MeterProgress progress;
    kplx::MeterIdentity meter;
    meter.slot = "A1";
    display->meterStarted("A1 KP000101", progress, meter);
    display->status("station: waiting for meters");
    const std::string frame = redraw();
    EXPECT_EQ(std::string::npos, frame.find("empty")) << frame;
    EXPECT_EQ(std::string::npos, frame.find("station: waiting")) << frame;
}

// --- a station with slots, as an operator runs it ------------------------------------------------

class BoardStation : public Load {
protected:
    // kplx on a terminal of `columns` columns: what it wrote there.
    std::string onTerminal(const std::vector<std::string> &args, unsigned short columns)
    {
        return kplxtest::onTerminal(program, (dir / "sim.cfg").string(), args, columns, {"NO_COLOR=1"});
    }

    std::string job()
    {
        const fs::path path = dir / "job.toml";
        writeText(path, std::string("job = \"WO-7\"\nfile = \"packed.exe\"\n") +
                            "sha256 = \"708e601afa85efb967fc3be90b557a04d1d41c9bee93bc0fb4051fd1103c79e7\"\n"
                            "[slots]\n\"0x121\" = \"A1\"\n\"0x122\" = \"A2\"\n\"0x123\" = \"A3\"\n");
        return path.string();
    }
};

TEST_F(BoardStation, OnATerminalTheSlotsAreABoardAndElsewhereNothingChanges)
{
    // A1 loads and is pulled out; A2's meter fails; A3 stays empty; a meter at 1-2.4 is ignored.
    config("time-scale 0.2\n" + meter("KP000101", "port 1-2.1\npull-out-at 12000\n") +
           meter("KP000102", "port 1-2.2\nnak-at 3\n") + meter("KP000104", "port 1-2.4\n") +
           "device meter\nserial KP000105\nport 1-2.1\nplug-in-at 15000\n");
    const std::vector<std::string> args{"load", "--watch", "--count", "3", "--job", job()};
    const std::string seen = onTerminal(args, 100);
    // The last board drawn: A1 with the second meter's load and both counted.
    const size_t last = seen.rfind("\rA1  ");
    ASSERT_NE(std::string::npos, last) << seen;
    const std::string board = seen.substr(last);
    EXPECT_EQ(0u, board.find("\rA1  ok KP000105 ")) << board;
    // (The terminal turns each "\n" into "\r\n".)
    EXPECT_NE(std::string::npos, board.find("2 ok, 0 failed\x1b[K\r\n\rA2  failed KP000102 nak")) << board;
    EXPECT_NE(std::string::npos, board.find("0 ok, 1 failed\x1b[K\r\n\rA3  empty\x1b[K\r\n\rignored: 0x124\x1b[K\r\n"))
        << board;
    // On the way, A1 was empty with its first meter's result.
    EXPECT_NE(std::string::npos, seen.find("\rA1  empty (last: ok KP000101 ")) << seen;
    // Its result lines stay, above the board.
    EXPECT_NE(std::string::npos, seen.find("PASS A1 KP000101 at 0x121: loaded")) << seen;

    // Without a terminal: the lines as they were, and no board.
    Ran r = kplx(args);
    EXPECT_EQ(8, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("SKIP KP000104 at 0x124: port 0x124 is none of job WO-7's slots: ignored"))
        << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("A3  empty")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("ignored: ")) << r.out;
}

}  // namespace
