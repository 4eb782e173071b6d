// The library failing under kplx as the real ones fail: a write that fails or falls short, a
// latency timer that cannot be read, set or put back, a port that cannot be configured, a
// listing that fails. Each reaches its own branch, with the library's own words, through the
// simulator backend (D2XX status names) and through libftdi1 on the emulated FT232R; then what
// libusb and the kernel refuse below libftdi1. Then the D2XX calls libftdi1 has no counterpart
// for: FT_SetTimeouts and FT_Purge refused, and the statuses D2XX alone gives.
#include "libftdi_fixture.h"
#include "kplx/link/d2xx_link.h"
#include "sim/sim.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace kplxtest;
using nlohmann::json;

namespace {

class LibraryFaults : public Libftdi, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        Libftdi::SetUp();
        if (std::string(GetParam()) == "sim") {
            backend = "sim";
            via.clear();
        }
    }
    // What the library said, in kplx's words: D2XX gives a status, libftdi1 a text.
    std::string said(const char *d2xx, const char *libftdi) const { return backend == "sim" ? d2xx : libftdi; }

    json loadJson(const std::string &faults, Ran &r)
    {
        config(meter("KP000001", faults));
        r = kplx({"load", "--json", packed});
        return json::parse(r.out.empty() ? "{}" : r.out);
    }
};

TEST_P(LibraryFaults, FailedWriteIsAPortErrorNotAnUnplug)
{
    Ran r;
    json doc = loadJson("write-fail 8\n", r);
    EXPECT_EQ(4, r.code) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("cannot send block 8 of 548: writing failed (" +
                         said("FT_IO_ERROR", "usb bulk write failed") + ")"))
        << r.err;
    EXPECT_EQ("port-error", doc["meters"][0]["result"]);
    EXPECT_EQ(8u, frameLog(dir / "KP000001.frames").size());   // DATABASE and blocks 1 to 7
    EXPECT_EQ("2 16", latencySets(dir / "KP000001.calls"));    // the bridge put back all the same
}

TEST_P(LibraryFaults, WriteThatFallsShortIsCutShortOrFailedAsTheLibrarySaysIt)
{
    Ran r;
    json doc = loadJson("write-short 8 20\n", r);
    EXPECT_EQ(4, r.code) << r.err;
    // D2XX returns FT_OK and the count it wrote; libftdi1 reports the timed-out transfer as failed.
    EXPECT_NE(std::string::npos,
              r.err.find(said("cannot send block 8 of 548: the write was cut short",
                              "cannot send block 8 of 548: writing failed (usb bulk write failed)")))
        << r.err;
    EXPECT_EQ(8u, frameLog(dir / "KP000001.frames").size());
    EXPECT_EQ("2 16", latencySets(dir / "KP000001.calls"));
}

TEST_P(LibraryFaults, LatencyTimerThatCannotBeReadIsLeftAloneAndTheReportSaysSo)
{
    Ran r;
    json doc = loadJson("request-fail get-latency\n", r);
    ASSERT_EQ(0, r.code) << r.err;
    const json &tuning = doc["meters"][0];
    EXPECT_EQ(nullptr, tuning["latencyFoundMs"]) << tuning;
    EXPECT_EQ(nullptr, tuning["latencyMs"]) << tuning;
    EXPECT_EQ(nullptr, tuning["latencyRestored"]) << tuning;   // nothing was changed
    EXPECT_EQ("the latency timer cannot be read: reading the latency timer failed (" +
                  said("FT_IO_ERROR", "reading latency timer failed") + ")",
              tuning["tuningProblem"])
        << tuning;
    EXPECT_EQ("", latencySets(dir / "KP000001.calls"));
    EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db"));
}

TEST_P(LibraryFaults, LatencyTimerThatCannotBeSetLeavesTheLoadAtTheBridgesPace)
{
    Ran r;
    json doc = loadJson("request-fail set-latency\n", r);
    ASSERT_EQ(0, r.code) << r.err;
    const json &tuning = doc["meters"][0];
    EXPECT_EQ(16, tuning["latencyFoundMs"]) << tuning;
    EXPECT_EQ(16, tuning["latencyMs"]) << tuning;
    EXPECT_EQ(nullptr, tuning["latencyRestored"]) << tuning;   // nothing was changed
    EXPECT_EQ("the latency timer cannot be set: setting the latency timer failed (" +
                  said("FT_IO_ERROR", "unable to set latency timer") + ")",
              tuning["tuningProblem"])
        << tuning;
}

TEST_P(LibraryFaults, LatencyTimerThatCannotBePutBackIsReportedNotRestored)
{
    Ran r;
    json doc = loadJson("request-fail set-latency 1\n", r);
    ASSERT_EQ(0, r.code) << r.err;
    const json &tuning = doc["meters"][0];
    EXPECT_EQ(16, tuning["latencyFoundMs"]) << tuning;
    EXPECT_EQ(2, tuning["latencyMs"]) << tuning;
    EXPECT_EQ(false, tuning["latencyRestored"]) << tuning;
    EXPECT_EQ("2", latencySets(dir / "KP000001.calls"));   // the bridge is left at 2 ms
    EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db"));
}

TEST_P(LibraryFaults, PortThatCannotBeConfiguredIsAPortErrorAndNothingIsSent)
{
    // libftdi1 sets 9600 baud as it opens the port: kplx's own setting is its second.
    const std::string baudOfConfiguration = backend == "sim" ? "request-fail baud-rate\n" : "request-fail baud-rate 1\n";
    const struct {
        std::string fault;
        std::string says;
    } cases[] = {
        {"request-fail flow-control\n",
         "the port cannot be configured (" + said("FT_IO_ERROR", "set flow control failed") + ")"},
        {baudOfConfiguration,
         "the port cannot be configured (" + said("FT_IO_ERROR", "Setting new baudrate failed") + ")"},
        {"request-fail data\n",
         "the port cannot be configured (" + said("FT_IO_ERROR", "Setting new line property failed") + ")"},
        {"request-fail modem-control\n",
         "the port cannot be configured (" + said("FT_IO_ERROR", "set dtr failed") + ")"},
    };
    for (const auto &c : cases) {
        Ran r;
        json doc = loadJson(c.fault, r);
        EXPECT_EQ(4, r.code) << c.fault << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << c.fault << r.err;
        EXPECT_EQ("port-error", doc["meters"][0]["result"]) << c.fault;
        EXPECT_TRUE(frameLog(dir / "KP000001.frames").empty()) << c.fault;
        if (backend == "libftdi")
            EXPECT_EQ("ftdi_sio", usb("KP000001", "driver")) << c.fault;
    }
}

// libftdi1 sets 9600 baud as it opens the port, once it has taken it from ftdi_sio.
TEST_F(Libftdi, BaudRateRefusedAsTheLibraryOpensThePortFailsTheOpenAndTheDriverComesBack)
{
    config(meter("KP000001", "request-fail baud-rate\n"));
    Ran r = kplx({"load", packed});
    EXPECT_EQ(4, r.code) << r.err;
    const std::string said = r.out + r.err;   // the FAIL line is on stdout
    EXPECT_NE(std::string::npos, said.find("FAIL KP000001")) << said;
    EXPECT_NE(std::string::npos, said.find("(set baudrate failed)")) << said;
    EXPECT_EQ("ftdi_sio", usb("KP000001", "driver"));   // given back, though libftdi1 does not
    EXPECT_TRUE(frameLog(dir / "KP000001.frames").empty());
}

// What libusb, the kernel or the bridge refuse below libftdi1, where kplx meets it: starting
// libusb, finding the device, reading its EEPROM, taking it from ftdi_sio, resetting it, and a
// reply lost on the bus mid-load. A "refuse" line is the test shim's (refusal_shim.cpp).
TEST_F(Libftdi, RefusalsBelowTheLibraryEndInTheirBranchInTheLibrarysWords)
{
    const struct {
        std::string fault;
        int code;
        const char *result;
        size_t frames;         // that reached the meter
        int claims;            // how often kplx took the port from ftdi_sio (given back each time)
        const char *latency;   // the timer's settings: the bridge put back
        std::string says;
        bool logged = false;   // with --log, which asks the meter its version first (frame 0)
    } cases[] = {
        {"refuse libusb_init", 4, "port-error", 0, 0, "",
         "the port cannot be opened; libftdi cannot start (libusb_init() failed)"},
        {"refuse libusb_get_device_list", 4, "port-error", 0, 0, "",
         "the port cannot be opened; libusb cannot list the USB devices: LIBUSB_ERROR_NO_MEM"},
        {"request-timeout eeprom-read\n", 3, "unchecked", 0, 0, "",
         "could not be checked: replug it; its EEPROM cannot be read (LIBUSB_ERROR_TIMEOUT)"},
        {"detach-refused\n", 4, "port-error", 0, 0, "",
         "the port cannot be opened; the kernel's driver could not be detached from it (unable to claim usb device. "
         "Make sure the default FTDI driver is not in use)"},
        {"request-fail reset\n", 4, "port-error", 0, 1, "",
         "the port cannot be opened; the bridge refused its set-up as it was opened (ftdi_usb_reset failed)"},
        {"bulk-in-error EIO 8\n", 4, "port-error", 9, 1, "2 16",
         "cannot read the reply to block 8 of 548: reading failed (usb bulk read failed: LIBUSB_ERROR_IO)"},
        {"bulk-in-error EOVERFLOW 8\n", 4, "port-error", 9, 1, "2 16",
         "cannot read the reply to block 8 of 548: reading failed (usb bulk read failed: LIBUSB_ERROR_OVERFLOW)"},
        {"bulk-in-error EIO 0\n", 4, "port-error", 1, 1, "",
         "cannot ask the meter its version: reading failed (usb bulk read failed: LIBUSB_ERROR_IO)", true},
    };
    for (const auto &c : cases) {
        const bool shim = c.fault.rfind("refuse ", 0) == 0;
        environment.clear();
        if (shim)
            environment = {{"LD_PRELOAD", KPLX_REFUSAL_SHIM}, {"KPLX_TEST_REFUSE", c.fault.substr(7)}};
        config(meter("KP000001", shim ? "" : c.fault));
        std::vector<std::string> args{"load", "--json", packed};
        if (c.logged)
            args.insert(args.begin() + 1, {"--log", (dir / "loads.jsonl").string()});
        Ran r = kplx(args);
        EXPECT_EQ(c.code, r.code) << c.fault << r.err;
        EXPECT_NE(std::string::npos, unwrapped(r.err).find("FAIL KP000001 at 1-1: " + c.says)) << c.fault << r.err;
        EXPECT_EQ(c.result, json::parse(r.out.empty() ? "{}" : r.out)["meters"][0]["result"]) << c.fault << r.out;
        EXPECT_EQ(c.frames, frameLog(dir / "KP000001.frames").size()) << c.fault;
        EXPECT_EQ(std::to_string(c.claims), usb("KP000001", "claims")) << c.fault;
        EXPECT_EQ("ftdi_sio", usb("KP000001", "driver")) << c.fault;
        EXPECT_EQ(c.latency, latencySets(dir / "KP000001.calls")) << c.fault;
    }
}

TEST_P(LibraryFaults, FailedListingIsAFailureNotAnEmptyBench)
{
    config("list-fail\n" + meter("KP000001"));
    const std::string why = said("the D2XX library cannot list the devices (FT_IO_ERROR)",
                                 "cannot read /sys/bus/usb/devices/: No such file or directory");
    Ran r = kplx({"list"});
    EXPECT_EQ(4, r.code) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ("kplx: cannot list the devices: " + why + "\n", r.err);
    r = kplx({"load", packed});
    EXPECT_EQ(4, r.code) << r.err;   // not 3: no meter is not what the system said
    EXPECT_NE(std::string::npos, r.err.find("cannot list the devices: " + why)) << r.err;
    EXPECT_TRUE(frameLog(dir / "KP000001.frames").empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, LibraryFaults, ::testing::Values("sim", "libftdi"));

// --- D2XX only: libftdi1 keeps its timeouts itself, and its purges are requests above ---------

// Without its timeouts FT_Read waits for bytes that a silent meter never sends.
TEST_F(Load, RefusedTimeoutsAreAPortErrorAndNothingIsSent)
{
    config(meter("KP000001", "timeouts-fail\n"));
    Ran r = kplx({"load", "--json", packed});
    EXPECT_EQ(4, r.code) << r.err;
    EXPECT_NE(std::string::npos, unwrapped(r.err).find("FAIL KP000001 at 0x11: the port cannot be set up: setting the "
                                                       "timeouts failed (FT_IO_ERROR)"))
        << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ("port-error", doc["meters"][0]["result"]);
    EXPECT_EQ(0, doc["meters"][0]["framesSent"]);
    EXPECT_TRUE(frameLog(dir / "KP000001.frames").empty());
    EXPECT_EQ("2 16", latencySets(dir / "KP000001.calls"));   // the bridge put back all the same
}

// The retry sets the timeouts again: refused then, the load ends there, not in a read without end.
TEST_F(Load, TimeoutsRefusedBeforeTheRetryEndTheLoadAsAPortError)
{
    config("time-scale 0.01\n" + meter("KP000001", "nak-at 5\ntimeouts-fail 1\n"));
    Ran r = kplx({"load", "--retries", "1", "--json", packed});
    EXPECT_EQ(4, r.code) << r.err;
    json attempts = json::parse(r.out)["meters"][0]["attempts"];
    ASSERT_EQ(2u, attempts.size()) << attempts;
    EXPECT_EQ("nak", attempts[0]["result"]);
    EXPECT_EQ("port-error", attempts[1]["result"]);
    EXPECT_EQ("the port cannot be set up: setting the timeouts failed (FT_IO_ERROR)", attempts[1]["message"]);
    EXPECT_EQ(0, attempts[1]["framesSent"]);
    EXPECT_EQ(6u, frameLog(dir / "KP000001.frames").size());   // the first attempt's only
}

// The load goes on (what the host holds is dropped before every frame) and says so.
TEST_F(Load, RefusedPurgeLoadsTheMeterAndSaysSoOnItsLinesAndInItsRecord)
{
    config(meter("KP000001", "purge-fail\n"));
    Ran r = kplx({"load", "--log", (dir / "loads.jsonl").string(), packed});
    ASSERT_EQ(0, r.code) << r.err;
    const std::string why =
        "the bridge's buffers could not be purged before the transfer (purging failed (FT_IO_ERROR)): a byte the "
        "meter sent earlier could be taken for a reply";
    const std::string out = unwrapped(r.out);
    EXPECT_NE(std::string::npos, out.find("PASS KP000001 at 0x11: loaded 70085 bytes in 548 blocks, ")) << r.out;
    EXPECT_NE(std::string::npos, out.find(why)) << r.out;
    json record = json::parse(readText(dir / "loads.jsonl"));
    EXPECT_EQ("ok", record["result"]);
    EXPECT_EQ("loaded 70085 bytes in 548 blocks; " + why, record["message"]);
    EXPECT_EQ(keptSample(), readFile(dir / "KP000001.db"));
}

// A purge refused only from the retry on is said too: the first attempt's purge was done.
TEST_F(Load, PurgeRefusedBeforeTheRetryIsReported)
{
    config("time-scale 0.01\n" + meter("KP000001", "nak-at 5\npurge-fail 1\n"));
    Ran r = kplx({"load", "--retries", "1", "--json", packed});
    ASSERT_EQ(0, r.code) << r.err;
    const json doc = json::parse(r.out);
    const json &m = doc["meters"][0];
    EXPECT_EQ(2u, m["attempts"].size());
    EXPECT_NE(std::string::npos, m["message"].get<std::string>().find("could not be purged before the transfer (purging failed (FT_IO_ERROR))"))
        << m;
}

// Each D2XX status at its place, in the library's words: a refusal is a port error, and a
// device the library no longer finds on its open handle an unplug. Nothing is sent once it is
// known (no retry either); a refusal of the "VERSION" a dry run asks first is no meter without
// a version.
TEST_F(Load, D2xxStatusReachesItsBranchAndEndsTheSending)
{
    const struct {
        const char *fault, *option;
        int code;
        const char *says;
        size_t frames;
    } cases[] = {
        {"FT_Write FT_INSUFFICIENT_RESOURCES 8", "", 4,
         "cannot send block 8 of 548: writing failed (FT_INSUFFICIENT_RESOURCES)", 8},
        {"FT_GetQueueStatus FT_OTHER_ERROR 8", "", 4,   // what the host holds could pass for the reply
         "cannot send block 8 of 548: reading the receive queue failed (FT_OTHER_ERROR)", 8},
        {"FT_Read FT_OTHER_ERROR 8", "", 4, "cannot read the reply to block 8 of 548: reading failed (FT_OTHER_ERROR)", 9},
        {"FT_Write FT_DEVICE_NOT_FOUND 8", "", 7, "the meter was unplugged at block 8 of 548", 8},
        {"FT_GetQueueStatus FT_DEVICE_NOT_FOUND 8", "", 7, "the meter was unplugged at block 8 of 548", 8},
        {"FT_Read FT_DEVICE_NOT_FOUND 8", "", 7, "the meter was unplugged at block 8 of 548", 9},
        {"FT_GetLatencyTimer FT_DEVICE_NOT_FOUND", "", 7, "the meter was unplugged before the first block", 0},
        {"FT_Write FT_OTHER_ERROR", "--dry-run", 4, "cannot ask the meter its version: writing failed (FT_OTHER_ERROR)", 0},
        {"FT_Read FT_DEVICE_NOT_FOUND", "--dry-run", 7, "the meter was unplugged while it was asked its version", 1},
        {"FT_OpenEx FT_INSUFFICIENT_RESOURCES", "", 4,
         "the port cannot be opened; opening failed (FT_INSUFFICIENT_RESOURCES)", 0},
        {"FT_GetDeviceInfo FT_OTHER_ERROR", "", 4,   // not "moved": nothing says another device is there
         "the port cannot be opened; the D2XX library does not tell what it is (FT_OTHER_ERROR)", 0},
        {"FT_SetBaudRate FT_DEVICE_NOT_FOUND", "", 4, "the port cannot be set up; the device was unplugged", 0},
        {"FT_CreateDeviceInfoList FT_INSUFFICIENT_RESOURCES", "", 4,
         "cannot list the devices: the D2XX library cannot list the devices (FT_INSUFFICIENT_RESOURCES)", 0},
        {"FT_GetDeviceInfoDetail FT_OTHER_ERROR", "", 3,
         "could not be checked: it may be a meter; the D2XX library does not tell what it is (FT_OTHER_ERROR)", 0},
    };
    for (const auto &c : cases) {
        config(meter("KP000001", "status-fail " + std::string(c.fault) + "\n"));
        fs::remove(dir / "KP000001.frames");   // a device never opened leaves none
        std::vector<std::string> args = {"load", "--retries", "1", "--json", packed};
        if (*c.option != '\0')
            args.insert(args.begin() + 1, c.option);
        Ran r = kplx(args);
        EXPECT_EQ(c.code, r.code) << c.fault << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.says)) << c.fault << "\n" << r.out;
        EXPECT_EQ(c.frames, frameLog(dir / "KP000001.frames").size()) << c.fault;
    }
}

// A D2XX library without the device information list lists through FT_ListDevices: its
// failure is the backend's too, and a device it cannot tell is listed with the reason.
TEST(D2xxListing, FailedFtListDevicesFailsTheEnumeration)
{
    sim::reset();
    sim::addDevice(sim::defaultConfig(sim::Role::meter));
    sim::setListFailure(0, 1e9);
    DriverFunctions functions;
    ASSERT_TRUE(bindDriverFunctions([](void *, int ordinal, const char *name) {
        return reinterpret_cast<DriverProc>(sim::lookupProc(ordinal, name));
    }, nullptr, functions));
    OptionalDriverFunctions optional = {};
    std::unique_ptr<kplx::link::Backend> backend = kplx::link::makeD2xxBackend(functions, optional);
    ASSERT_FALSE(backend->knowsLocations());
    std::vector<kplx::link::DeviceInfo> devices;
    EXPECT_EQ(kplx::link::Status::failed, backend->enumerate(devices));
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ("the D2XX library cannot list the devices (FT_IO_ERROR)", backend->detail());
    sim::setListFailure(0, 0);
    EXPECT_EQ(kplx::link::Status::ok, backend->enumerate(devices));
    EXPECT_EQ(1u, devices.size());
    // Its number told, its strings refused (calls 0 to 2 were the listing above, 3 is its number).
    sim::device(0).faults.statusFails = {{sim::Call::listDevices, FT_OTHER_ERROR, 4}};
    EXPECT_EQ(kplx::link::Status::ok, backend->enumerate(devices));
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ("the D2XX library does not tell its serial number and description (FT_OTHER_ERROR)", devices[0].problem);
}

}  // namespace
