// kplx through the real stack on Linux: kplx, libftdi1, libusb, and FT232R bridges emulated at
// the kernel's USB interface, with the simulated meters behind them.
#include "libftdi_fixture.h"
#include "record_schema.h"

#include <sys/stat.h>

#include <csignal>

using namespace kplxtest;

namespace {

TEST_F(Libftdi, LoadsTheSampleWithTheSameFramesAsTheSimulatorBackend)
{
    config(meter("KP000001"));
    Ran r = kplx({"load", packed});
    ASSERT_EQ(0, r.code) << r.err;
    std::vector<std::string> throughUsb = frameLog(dir / "KP000001.frames");
    EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db"));
    // Given back to ftdi_sio, so that it is a serial port again.
    EXPECT_EQ("claims=1 releases=1 driver=ftdi_sio plugged=yes", usbState("KP000001"));

    backend = "sim";
    via.clear();
    r = kplx({"load", packed});
    ASSERT_EQ(0, r.code) << r.err;
    ASSERT_EQ(550u, throughUsb.size());
    EXPECT_EQ(frameLog(dir / "KP000001.frames"), throughUsb);
}

TEST_F(Libftdi, ListShowsTwoMetersAndACable)
{
    config("device meter\nversion KPLX Meter V2.10\ndevice cable\ndevice meter\nversion V3.00\n");
    Ran r = kplx({"list"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("index  location  serial    description      meter  version\n"
              "0      1-1       KP000001  Quorvel KPLX     yes    KPLX Meter V2.10\n"
              "1      1-2       FT000002  FT232R USB UART  no     -\n"
              "2      1-3       KP000003  Quorvel KPLX     yes    V3.00\n",
              r.out);
}

TEST_F(Libftdi, AllLoadsBothMeters)
{
    config(meter("KP000001") + meter("KP000002"));
    Ran r = kplx({"load", "--all", packed});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db"));
    EXPECT_EQ(keptSample(), readFile(dir / "KP000002.db"));
    EXPECT_EQ(frameLog(dir / "KP000001.frames"), frameLog(dir / "KP000002.frames"));
}

struct Refusal {
    const char *what;
    const char *config;
    int code;
    const char *says;
};

TEST_F(Libftdi, FaultsEndWithTheirExitCodes)
{
    const Refusal cases[] = {
        {"a cable", "device cable\n", 3,
         "FT000001 at 1-1: not a meter (an ordinary USB serial cable)\n     EEPROM: description \"FT232R USB UART\""},
        {"EEPROM unreadable", "device meter\neeprom-fail\n", 3,
         "KP000001 at 1-1: could not be checked: replug it\n     its EEPROM cannot be read"},
        {"EEPROM checksum wrong", "device meter\neeprom-bad-checksum\n", 3,
         "KP000001 at 1-1: could not be checked: replug it\n     its EEPROM has a bad checksum"},
        {"another program has it", "device meter\nopen-fail\n", 4, "KP000001 at 1-1: another program has it open"},
        {"another program holds it now", "device meter\nheld-from 0\n", 4, "KP000001 at 1-1: another program has it open"},
        {"NAK", "device meter\nnak-at 42\n", 5, "KP000001 at 1-1: the meter answered 0x15 (NAK) to block 42 of 548"},
        {"unplugged", "device meter\nunplug-at 100\n", 7, "KP000001 at 1-1: the meter was unplugged at block 100 of 548"},
    };
    for (const Refusal &c : cases) {
        config(c.config);
        std::vector<std::string> args{"load", packed};
        if (std::string(c.config).find("cable") != std::string::npos)
            args = {"load", "-s", "FT000001", packed};
        Ran r = kplx(args);
        EXPECT_EQ(c.code, r.code) << c.what << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.out.find("FAIL " + std::string(c.says))) << c.what << ": " << r.out;
    }
    // The unplugged meter has left the bus.
    EXPECT_NE(std::string::npos, usb("KP000001").find("plugged=no"));
}

TEST_F(Libftdi, MeterThatAnotherProgramIsLoadingIsBusy)
{
    // The first load holds the port for seconds (the bridge's own 16 ms a reply); the second,
    // started once the first has reached block 55, finds the interface claimed. A script's
    // background job starts with Ctrl-C ignored, and kplx leaves it so: SIGTERM ends the first
    // load. Should the first end before block 55, the wait ends too, with exit 99.
    const std::string busy = "'" + (dir / "first.busy").string() + "'";
    config("link latency-ms 16 process-ms 1\n" + meter("KP000001", "signal-at 55 " + (dir / "first.busy").string() + "\n"));
    const std::string kplx = "'" + program + "'", first = "'" + (dir / "first.out").string() + "'";
    program = "/bin/bash";
    Ran r = this->kplx({"-c", kplx + " load --latency 16 '" + packed + "' >" + first + " 2>&1 & pid=$!; " +
                                  "until [ -e " + busy + " ] || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done; " +
                                  "[ -e " + busy + " ] || { echo 'the first load ended before block 55'; cat " + first +
                                  "; exit 99; } >&2; " + kplx + " load '" + packed +
                                  "'; rc=$?; kill -TERM $pid; wait $pid; exit $rc"});
    EXPECT_EQ(4, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("FAIL KP000001 at 1-1: another program has it open\n")) << r.out;
}

// --- Ended early: the bridge put back and given back to ftdi_sio -------------------------------

class LibftdiSignals : public Libftdi {
protected:
    // Runs `script` in bash under the emulator, with $kplx the program, $file the packed
    // sample, $out the file kplx's output goes to, and `waitfor TEXT` waiting until $out has
    // it (or kplx has gone).
    Ran script(const std::string &body)
    {
        const std::string kplx = program;
        program = "/bin/bash";
        Ran r = this->kplx({"-c", "kplx='" + kplx + "'; file='" + packed + "'; out='" + (dir / "load.out").string() + "'; " +
                                      "waitfor() { until grep -q \"$1\" \"$out\" || ! kill -0 $pid 2>/dev/null; "
                                      "do sleep 0.05; done; }; " + body});
        program = kplx;
        return r;
    }

    void expectBridgeBack()
    {
        EXPECT_EQ("claims=1 releases=1 driver=ftdi_sio plugged=yes", usbState("KP000001"));
        EXPECT_EQ("2 16", latencySets(dir / "KP000001.calls"));
    }
};

TEST_F(LibftdiSignals, HangupMidLoadRestoresTheBridgeAndGivesItBackToFtdiSio)
{
    config("link latency-ms 16 process-ms 1\n" + meter("KP000001"));
    Ran r = script("\"$kplx\" load \"$file\" >\"$out\" 2>&1 & pid=$!; waitfor 'KP000001:  10%'; "
                   "kill -HUP $pid; wait $pid");
    const std::string output = readText(dir / "load.out");
    EXPECT_EQ(130, r.code) << output;
    EXPECT_NE(std::string::npos, output.find("kplx: stopping on SIGHUP")) << output;
    EXPECT_NE(std::string::npos, output.find("FAIL KP000001 at 1-1: interrupted at block ")) << output;
    expectBridgeBack();
}

TEST_F(LibftdiSignals, ReaderOfTheOutputGoneLoadGoesOnAndExitsWithItsOwnCode)
{
    config("link latency-ms 16 process-ms 1\n" + meter("KP000001"));
    const fs::path database = dir / "hundred.db";
    writeFile(database, pattern(99 * 128 + 100, 5));   // a hundred blocks
    // grep leaves at the first 10 % line, as tee does when Ctrl-C ends it.
    Ran r = script("\"$kplx\" load --raw '" + database.string() + "' | grep -q -m1 '10%'; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(102u, frameLog(dir / "KP000001.frames").size());   // DATABASE, every block, END
    expectBridgeBack();
}

TEST_F(LibftdiSignals, SecondCtrlCGivesUpASilentMetersWait)
{
    const fs::path block3 = dir / "block3";   // made when block 3 reaches the meter
    config(meter("KP000001", "silent-from 3\nsignal-at 3 " + block3.string() + "\n"));
    const fs::path small = dir / "small.db";
    writeFile(small, pattern(9 * 128 + 118, 3));   // ten blocks
    // Job control, so that the background kplx gets Ctrl-C as a foreground one would.
    Ran r = script("set -m; \"$kplx\" load --raw '" + small.string() + "' >\"$out\" 2>&1 & pid=$!; " +
                   "until [ -e '" + block3.string() + "' ] || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done; " +
                   "kill -INT $pid; waitfor 'kplx: stopping:'; kill -INT $pid; wait $pid");
    const std::string output = readText(dir / "load.out");
    EXPECT_EQ(130, r.code) << output;
    EXPECT_NE(std::string::npos, output.find("FAIL KP000001 at 1-1: interrupted: gave up waiting for the reply to block 3 of 10"))
        << output;
    expectBridgeBack();
}

TEST_F(Libftdi, SilentMeterFailsAfterTwoReadTimeouts)
{
    config("device meter\nsilent-from 3\n");
    Ran r = kplx({"load", packed});
    EXPECT_EQ(5, r.code);
    EXPECT_NE(std::string::npos, r.out.find("stopped answering at block 3 of 548")) << r.out;
}

TEST_F(Libftdi, NoPermissionOnTheNodeSaysWhichAndWhatFixesIt)
{
    // The program may run as another user: everything it needs is where that user can read it.
    chmod(dir.c_str(), 0755);
    fs::copy_file(program, dir / "kplx");
    program = (dir / "kplx").string();
    chmod(packed.c_str(), 0644);
    via = {KPLX_EMULATOR, "--no-access", "--"};
    config("device meter\n");
    Ran r = kplx({"load", packed});
    EXPECT_EQ(4, r.code) << r.err;
    const std::string out = unwrapped(r.out);
    EXPECT_NE(std::string::npos, r.out.find("FAIL KP000001 at 1-1: the port cannot be opened\n")) << r.out;
    EXPECT_NE(std::string::npos, out.find("no permission on /dev/bus/usb/001/002")) << r.out;
    EXPECT_NE(std::string::npos, out.find("udev rule")) << r.out;
    // Both ways in: the seat for a person, the group for a service account without one.
    EXPECT_NE(std::string::npos, out.find("(uaccess)")) << r.out;
    EXPECT_NE(std::string::npos, out.find("plugdev group")) << r.out;
}

// The two results the simulator's D2XX face cannot give, as libftdi gives them: a port this user
// may not open, and one another program has; each a record of the schema, where it is plugged in.
TEST_F(Libftdi, PortErrorAndBusyAreRecordsOfTheSchema)
{
    chmod(dir.c_str(), 0755);
    fs::copy_file(program, dir / "kplx");
    program = (dir / "kplx").string();
    chmod(packed.c_str(), 0644);
    const fs::path logs = dir / "logs";   // kplx may run as another user: a folder it may write
    fs::create_directory(logs);
    chmod(logs.c_str(), 0777);
    const std::vector<std::pair<std::string, std::string>> cases = {{"--no-access", "port-error"}, {"", "busy"}};
    for (const auto &[flag, result] : cases) {
        via = {KPLX_EMULATOR};
        if (!flag.empty())
            via.push_back(flag);
        via.push_back("--");
        config(flag.empty() ? "device meter\nopen-fail\n" : "device meter\n");
        const fs::path log = logs / (result + ".jsonl");
        Ran r = kplx({"load", "--log", log.string(), packed});
        EXPECT_EQ(4, r.code) << r.err;
        const std::string line = readText(log);   // keys in the order written
        ASSERT_EQ(1, std::count(line.begin(), line.end(), '\n')) << result;
        const ordered record = ordered::parse(line);
        EXPECT_EQ(result, record["result"]);
        EXPECT_EQ("1-1", record["location"]);
        EXPECT_EQ("", schemaProblems(record)) << record;
    }
}

// Selection reads each candidate's EEPROM before it claims anything: a stop while it does
// opens no further candidate and sends no meter DATABASE.
TEST_F(Libftdi, StopWhileChoosingMetersSendsNothing)
{
    config(meter("KP000001", "port 1-1\n") + meter("KP000002", "port 1-2\n"));
    // SIGINT raised in kplx as it asks for the first EEPROM word (signal_shim.cpp).
    environment = {{"LD_PRELOAD", KPLX_SIGNAL_SHIM}, {"KPLX_TEST_SIGNAL_AT_EEPROM_READ", std::to_string(SIGINT)}};
    Ran r = kplx({"load", "--all", "--json", packed});
    EXPECT_EQ(130, r.code) << r.err;
    EXPECT_TRUE(frameLog(dir / "KP000001.frames").empty());
    EXPECT_TRUE(frameLog(dir / "KP000002.frames").empty());
    EXPECT_EQ("0", usb("KP000002", "controls"));   // never opened
    EXPECT_EQ("0", usb("KP000001", "claims"));     // read, not claimed
    EXPECT_EQ("ftdi_sio", usb("KP000001", "driver"));
    EXPECT_NE(std::string::npos, r.out.find("\"result\": \"interrupted\"")) << r.out << r.err;
}

}  // namespace
