// What an operator reads: result lines that start with PASS, FAIL or SKIP, say what happened
// first and the detail below, fit 100 columns and say what to do; one form for reply bytes;
// progress lines that fit without cutting a number, a failed meter marked at once, waits in
// words; colour only on a terminal and not under NO_COLOR; --raw refusing a Windows program;
// a station's summary by each meter's last result, and --count counting loads.
#include "kplx/common/reply_bytes.h"
#include "kplx/output/live_lines.h"
#include "kplx/output/summary.h"
#include "kplx/output/wording.h"
#include "load_fixture.h"
#include "terminal_run.h"

#include <pty.h>

#include <cstdlib>
#include <memory>
#include <sstream>

using namespace kplxtest;
using kplx::MeterReport;
using kplx::Outcome;

namespace {

// Builds a report from just the fields these tests compare; any other field keeps whatever a
// default MeterReport holds, so tests that need `seconds` or `attempts` set them on the result
// afterwards.
MeterReport report(const std::string &serial, const std::string &location, Outcome outcome, const std::string &message,
                   const std::string &detail = "")
{
    MeterReport r;
    r.serial = serial;
    r.location = location;
    r.outcome = outcome;
    r.message = message;
    r.detail = detail;
    return r;
}

// --- Result lines -----------------------------------------------------------------------------

TEST(ResultLines, TheWordComesFirstThenTheMeterWhatItMeansAndBelowTheDetailAndWhatToDo)
{
    const MeterReport nak = report("KP000002", "1-2.4", Outcome::nak, "the meter answered 0x15 (NAK) to block 42 of 548");
    // The second line is indented five spaces, the width of "FAIL ", so the advice lines up under
    // the message rather than under the word.
    EXPECT_EQ("FAIL KP000002 at 1-2.4: the meter answered 0x15 (NAK) to block 42 of 548\n"
              "     the meter is only partly loaded: replug it to load it again",
              kplx::resultText(nak, kplx::wordOf(nak), kplx::ResultStyle{true}));
    // A batch load is run again; a station loads the meter when it is plugged in again.
    EXPECT_NE(std::string::npos, kplx::resultText(nak, kplx::ResultWord::fail, {false}).find("replug it and load it again"));

    const MeterReport cable = report("FT000003", "1-3", Outcome::notAMeter, "not a meter (an ordinary USB serial cable)",
                                     "EEPROM: description \"FT232R USB UART\", CBUS4 function 1, not SLEEP#");
    // With a detail and no advice, the detail alone takes the indented second line.
    EXPECT_EQ("FAIL FT000003 at 1-3: not a meter (an ordinary USB serial cable)\n"
              "     EEPROM: description \"FT232R USB UART\", CBUS4 function 1, not SLEEP#",
              kplx::resultText(cable, kplx::wordOf(cable), {}));

    MeterReport ok = report("KP000001", "", Outcome::ok, "loaded 70085 bytes in 548 blocks");
    ok.seconds = 7.71;
    // No location gives no " at ..." part, and 7.71 seconds is shown to one decimal, as "7.7 s",
    // after the message.
    EXPECT_EQ("PASS KP000001: loaded 70085 bytes in 548 blocks, 7.7 s", kplx::resultText(ok, kplx::wordOf(ok), {}));
    // Where stdout is not for people, a failure is one line on stderr.
    EXPECT_EQ("FAIL FT000003 at 1-3: not a meter (an ordinary USB serial cable); EEPROM: description \"FT232R USB UART\", "
              "CBUS4 function 1, not SLEEP#",
              kplx::resultText(cable, kplx::ResultWord::fail, {false, false, kplx::kResultWidth, true}));
}

TEST(ResultLines, LongResultsWrapAtAHundredColumnsUnderTheirText)
{
    // Three NAKed attempts are added so that the text runs well past 100 columns and has to wrap.
    MeterReport r = report("KP000001", "1-2.3", Outcome::ok, "loaded 70085 bytes in 548 blocks");
    for (int i = 0; i < 3; ++i)
        r.attempts.push_back({Outcome::nak, "the meter answered 0x15 (NAK) to block " + std::to_string(100 + i) + " of 548",
                              40, 1.0});
    const std::string text = kplx::resultText(r, kplx::ResultWord::pass, {});
    const std::vector<std::string> lines = linesOf(text);
    // At least two lines shows that wrapping actually happened.
    ASSERT_GE(lines.size(), 2u) << text;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 100u) << lines[i];
        // Only continuation lines need the five-space indent; the first line starts with the word.
        if (i > 0)
            EXPECT_EQ(0u, lines[i].rfind("     ", 0)) << lines[i];
    }
    // The same result at a width no line reaches must read the same once the wrapped text is
    // joined up again, so wrapping may change only where lines break.
    EXPECT_EQ(kplx::resultText(r, kplx::ResultWord::pass, {false, false, 100000}), unwrapped(text));
}

TEST(ResultLines, NumbersStayWithTheirUnits)
{
    const std::string text = "the bridge's latency timer during the transfer, 1 to 255 ms (default 2); 16 ms as it comes";
    // Every width from 30 to 90 is tried, so each place a break could fall is reached; no line may
    // open with "ms" or "2)", which keeps "255 ms", "16 ms" and "(default 2)" whole.
    for (size_t width = 30; width <= 90; ++width)
        for (const std::string &line : linesOf(kplx::wrapped(text, width, 0, 0)))
            for (const char *unit : {"ms", "2)"})
                EXPECT_NE(0u, line.rfind(unit, 0)) << width << ": a line starts with " << unit;
}

TEST(ResultLines, ReplyBytesHaveOneForm)
{
    const uint8_t nak = 0x15, reply[] = {0x06, 0x02, 0x07, 0x41};
    // A known control byte carries its name in brackets; other bytes are plain hex.
    EXPECT_EQ("0x15 (NAK)", kplx::replyBytes(&nak, 1));
    EXPECT_EQ("0x06 (ACK) 0x02 (STX) 0x07 0x41", kplx::replyBytes(reply, 4));
    // With a limit of 2, only the first two bytes are spelled out, and the total, 4, is given
    // after the ellipsis.
    EXPECT_EQ("0x06 (ACK) 0x02 (STX) ... (4 bytes)", kplx::replyBytes(reply, 4, 2));
}

// --- Summaries --------------------------------------------------------------------------------

TEST(Summary, AStationCountsEachMetersLastResult)
{
    const std::vector<MeterReport> shift = {
        report("KP000001", "1-1", Outcome::ok, "loaded"),
        report("KP000002", "1-2", Outcome::nak, "NAK"),
        report("KP000002", "1-3", Outcome::ok, "loaded"),   // replugged elsewhere, and loaded
        report("KP000003", "1-4", Outcome::ok, "loaded"),
        report("KP000003", "1-4", Outcome::unplugged, "unplugged"),   // its last load is what counts
        report("", "1-5", Outcome::unchecked, "could not be checked"),
    };
    // Station mode, true here, judges each serial by its last report, as the expected summary line
    // shows.
    const kplx::MeterSummary s = kplx::summarize(shift, true);
    // Every report counts as a record, repeats included: 6.
    EXPECT_EQ(6u, s.records);
    // The failed reports are the NAK, the unplug and the unchecked device: 3.
    EXPECT_EQ(3u, s.failed);
    // The four meters are three serials plus the device at 1-5, which has none.
    EXPECT_EQ(4u, s.meters);
    // KP000001 and KP000002 end loaded; KP000003's last result is the unplug, so it is not
    // counted: 2.
    EXPECT_EQ(2u, s.loaded);
    EXPECT_EQ("2 meters loaded, 2 still not loaded: KP000003 at 1-4 (unplugged), the device at 1-5 (unchecked)",
              kplx::summaryLine(s, false, true));
    // A load's devices are each a meter, named with what became of them.
    EXPECT_EQ("3 of 6 meters loaded; not loaded: KP000002 at 1-2 (nak), KP000003 at 1-4 (unplugged), the device at 1-5 "
              "(unchecked)",
              kplx::summaryLine(kplx::summarize(shift, false), false, false));
    // The JSON lists the same two as the station line: KP000003 and the device at 1-5.
    EXPECT_EQ(2u, kplx::summaryJson(s)["notLoaded"].size());
}

// --- Progress ---------------------------------------------------------------------------------

TEST(ProgressLine, FieldsGoWholeRightToLeftAndNoNumberIsCut)
{
    const std::string name = "KP000001 at 1-2.3";
    // At 200 columns every field fits, including the rate and the time left.
    const std::string full = kplx::LiveLines::line(name, 396, 548, 6.2, 6.2, 17, 200);
    EXPECT_NE(std::string::npos, full.find("kB/s")) << full;
    EXPECT_NE(std::string::npos, full.find(" left")) << full;
    const std::string at80 = kplx::LiveLines::line(name, 396, 548, 6.2, 6.2, 17, 80);
    EXPECT_LE(at80.size(), 80u);
    // At 80 columns the rate is dropped first, and the time left stays.
    EXPECT_EQ(std::string::npos, at80.find("kB/s")) << "the rate goes first: " << at80;
    EXPECT_NE(std::string::npos, at80.find("00:02 left")) << at80;
    for (int columns = 40; columns <= 120; ++columns) {
        const std::string l = kplx::LiveLines::line(name, 396, 548, 6.2, 6.2, 17, columns);
        // 396 of 548 blocks is 72.3%, shown as "72%"; the count and percentage must survive at
        // every width.
        EXPECT_NE(std::string::npos, l.find("396/548  72%")) << columns << ": " << l;
        if (l.find(" left") != std::string::npos)   // the time left is never shown without the elapsed
            EXPECT_NE(std::string::npos, l.find("00:06  ")) << columns << ": " << l;
        // The line is held to the width only from 60 columns up; below that the fields the loop
        // requires may still run past it.
        if (columns >= 60)
            EXPECT_LE(l.size(), static_cast<size_t>(columns)) << l;
    }
}

class LiveLines : public ::testing::Test {
protected:
    // open_memstream keeps `buffer` and `length` up to date on each flush, which is what redraw
    // reads.
    void SetUp() override { out = open_memstream(&buffer, &length); }
    void TearDown() override
    {
        // The display is destroyed before the stream closes, so nothing it writes as it ends goes
        // to a closed FILE.
        display.reset();
        std::fclose(out);
        // After fclose the memstream buffer belongs to the caller and is freed here.
        std::free(buffer);
    }

    void start(bool colour)
    {
        kplx::ProgressOutput output;
        // A fixed 100x30 terminal keeps frames the same whatever terminal runs the test.
        output.size = [] { return kplx::platform::TerminalSize{100, 30}; };
        output.out = output.err = out;
        output.colour = colour;
        display = std::make_unique<kplx::LiveLines>(false, output);
        // The file being loaded is 70085 bytes in 548 blocks, the total each meter's bar is drawn
        // against.
        display->fileRead({70085, 548, ""});
        for (const char *serial : {"KP000001", "KP000002", "KP000003"}) {
            // Each MeterProgress sits behind a unique_ptr, so the display's reference stays valid
            // when the vector grows.
            meters.push_back(std::make_unique<kplx::MeterProgress>());
            meters.back()->phase = kplx::MeterPhase::loading;
            display->meterStarted(serial, *meters.back(), kplx::MeterIdentity());
        }
    }

    std::string redraw()
    {
        display->update();
        std::fflush(out);
        // Only bytes written since the last redraw form the frame, with `seen` marking where the
        // previous one ended.
        std::string frame(buffer + seen, length - seen);
        seen = length;
        return frame;
    }

    std::FILE *out = nullptr;
    char *buffer = nullptr;
    size_t length = 0, seen = 0;
    std::vector<std::unique_ptr<kplx::MeterProgress>> meters;
    std::unique_ptr<kplx::LiveLines> display;
};

TEST_F(LiveLines, AFailedMetersLineSaysFailAtOnceWhileTheOthersLoad)
{
    start(false);
    for (auto &m : meters)
        m->blocksSent = 41;
    // This first frame is thrown away, so that the next one holds only what follows the failure.
    redraw();
    meters[1]->done = true;
    display->meterEnded(*meters[1], report("KP000002", "1-2", Outcome::nak, "the meter answered 0x15 (NAK) to block 42 of 548"));
    meters[0]->blocksSent = meters[2]->blocksSent = 60;
    const std::string frame = redraw();
    // The trailing erase-to-end-of-line clears whatever was left of the longer progress line that
    // stood there before.
    EXPECT_NE(std::string::npos, frame.find("\rKP000002  FAIL the meter answered 0x15 (NAK) to block 42 of 548\x1b[K")) << frame;
    // 60 of 548 is 10.9%, shown as "10%"; on a 22-character bar that is 2.4 cells, drawn as 2 '#'.
    EXPECT_NE(std::string::npos, frame.find("\rKP000001 [##----------------------]  60/548  10%")) << frame;
    EXPECT_NE(std::string::npos, frame.find("\rKP000003 [##")) << frame;
}

TEST_F(LiveLines, FailIsRedOnlyWhereColourIsWanted)
{
    start(true);
    meters[0]->done = true;
    display->meterEnded(*meters[0], report("KP000001", "", Outcome::silent, "the meter stopped answering"));
    // FAIL alone is wrapped in red (31) and reset (0); the message after it stays plain.
    EXPECT_NE(std::string::npos, redraw().find("KP000001  \x1b[31mFAIL\x1b[0m the meter stopped answering"));
}

TEST_F(LiveLines, AMeterThatWaitsSaysWhatFor)
{
    start(false);
    meters[0]->phase = kplx::MeterPhase::queued;
    meters[1]->phase = kplx::MeterPhase::waitingToRetry;
    meters[1]->attempt = 2;
    meters[1]->attempts = 3;
    meters[2]->phase = kplx::MeterPhase::askingVersion;
    const std::string frame = redraw();
    // Each waiting phase is put in words: queued, waiting to retry with its attempt count, and
    // asking the version.
    EXPECT_NE(std::string::npos, frame.find("KP000001  waiting for a transfer slot (--jobs)")) << frame;
    EXPECT_NE(std::string::npos, frame.find("KP000002  waiting for the meter to fall silent before attempt 2 of 3")) << frame;
    EXPECT_NE(std::string::npos, frame.find("KP000003  asking its version")) << frame;
}

// --- kplx as an operator runs it ----------------------------------------------------------------

class Operator : public Load {
protected:
    // A packed utility that is a Windows program: "MZ", e_lfanew at 0x3C, "PE\0\0" where it points.
    std::string windowsPacked()
    {
        Bytes exe = pattern(1024, 7);
        exe[0] = 'M';
        exe[1] = 'Z';
        // e_lfanew is four little-endian bytes at 0x3C; it points to 0x80, where the "PE\0\0"
        // signature is written.
        exe[0x3C] = 0x80;
        exe[0x3D] = exe[0x3E] = exe[0x3F] = 0;
        exe[0x80] = 'P';
        exe[0x81] = 'E';
        exe[0x82] = exe[0x83] = 0;
        // The sample database follows the header, so that the file is still a packed utility
        // carrying it.
        exe.insert(exe.end(), sample.begin(), sample.end());
        const std::string path = (dir / "meter.exe").string();
        writeFile(path, withTrailer(exe, 70085));
        return path;
    }

    // kplx on a terminal of 100 columns: what it wrote there.
    std::string onTerminal(const std::vector<std::string> &args, const std::vector<std::string> &env)
    {
        // The simulator config in the test folder is used, on a terminal 100 columns wide.
        return kplxtest::onTerminal(program, (dir / "sim.cfg").string(), args, 100, env);
    }
};

TEST_F(Operator, RawRefusesAWindowsProgramUnlessForced)
{
    config(meter("KP000001"));
    const std::string exe = windowsPacked();
    for (const std::vector<std::string> &args : {std::vector<std::string>{"load", "--raw", exe},
                                                  std::vector<std::string>{"info", "--raw", exe}}) {
        Ran r = kplx(args);
        // Both commands refuse with exit code 2 before any meter is touched.
        EXPECT_EQ(2, r.code) << args[0];
        EXPECT_NE(std::string::npos, r.err.find("is a Windows program, not a database: for the database a packed "
                                                "utility carries, leave out --raw"))
            << r.err;
    }
    // An empty frame log means the refusal came before the meter's port was opened.
    EXPECT_TRUE(frameLog(dir / "KP000001.frames").empty());   // the meter was never opened

    // Without --raw it is the utility it is; forced, the whole file goes as the database.
    EXPECT_EQ(0, kplx({"load", exe}).code);
    // Without --raw, the utility's own database is what reaches the meter.
    EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db"));
    Ran forced = kplx({"load", "--raw", "--force", exe});
    EXPECT_EQ(0, forced.code) << forced.err;
    // Forced, the whole file is sent as the database, so more bytes than the 70085 are loaded.
    EXPECT_NE(std::string::npos, forced.out.find("loaded 71117 bytes in 556 blocks")) << forced.out;
    EXPECT_EQ(0, kplx({"info", "--raw", "--force", exe}).code);
}

TEST_F(Operator, ColourOnATerminalOnlyAndNotUnderNoColor)
{
    config(meter("KP000001") + meter("KP000002", "nak-at 3\n"));
    const std::string coloured = onTerminal({"load", "--all", packed}, {});
    // PASS is green (32) and FAIL red (31) when stdout is a terminal.
    EXPECT_NE(std::string::npos, coloured.find("\x1b[32mPASS\x1b[0m KP000001 at 0x11: loaded")) << coloured;
    EXPECT_NE(std::string::npos, coloured.find("\x1b[31mFAIL\x1b[0m KP000002 at 0x12: the meter answered")) << coloured;
    const std::string plain = onTerminal({"load", "--all", packed}, {"NO_COLOR=1"});
    EXPECT_NE(std::string::npos, plain.find("PASS KP000001 at 0x11: loaded")) << plain;
    // No "\x1b[3" at all means no foreground colour code of any kind appeared under NO_COLOR.
    EXPECT_EQ(std::string::npos, plain.find("\x1b[3")) << plain;
}

TEST_F(Operator, AStationEndsWithEachMetersLastResult)
{
    // One socket: KP000002 fails there, is pulled out as its port is closed, and is loaded when
    // plugged in again 2.5 s later (the station's looks, on the same clock, see the socket empty).
    config("time-scale 0.2\n" + meter("KP000001") + meter("KP000002", "port 1-3\nnak-at 5\npull-out-at-close\n") +
           "device meter\nserial KP000002\nport 1-3\nplug-in-after 2 2500\n");
    Ran r = kplx({"load", "--watch", "--count", "3", packed});
    // Exit code 8 reports that a load failed, even though every meter ended up loaded.
    EXPECT_EQ(8, r.code) << r.err;   // a load failed; the meter did not stay unloaded
    EXPECT_NE(std::string::npos, r.out.find("FAIL KP000002 at 0x13: the meter answered 0x15 (NAK)")) << r.out;
    // There are three plug-ins: KP000001, then KP000002 twice; its NAK is the one failure, and
    // both meters end loaded.
    EXPECT_NE(std::string::npos, r.out.find("station: 3 plug-ins, 3 loads, 1 failed; 2 meters loaded\n")) << r.out;
}

TEST_F(Operator, CountCountsLoadsNotRefusals)
{
    // The first device listed cannot be checked; --count 1 waits for a load.
    config(meter("KP000003", "eeprom-fail\n") + meter("KP000001"));
    // The unchecked KP000003 is not a load, so --count 1 goes on watching until KP000001 is
    // loaded.
    Ran r = kplx({"load", "--watch", "--count", "1", packed});
    // The refused device still gives exit code 8.
    EXPECT_EQ(8, r.code) << r.err;
    EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db"));
    EXPECT_NE(std::string::npos, unwrapped(r.out).find("station: 2 plug-ins, 1 load, 1 failed; 1 meter loaded, 1 still not "
                                                       "loaded: KP000003 at 0x11 (unchecked)\n"))
        << r.out;
}

}  // namespace
