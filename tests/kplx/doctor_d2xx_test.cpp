// kplx doctor's D2XX checks (Windows): the facts gathered through the simulated library's entry
// points, and each check made to fail and to pass. kplx.exe itself runs them under wine64
// (tests/e2e/scenarios/kplx_doctor.sh).
#include "kplx/doctor/d2xx_checks.h"
#include "kplx/doctor/d2xx_facts.h"
#include "kplx_run.h"
#include "sim/sim.h"
#include "sim_driver.h"

#include <nlohmann/json.hpp>

using namespace kplx::doctor;
using kplxtest::KplxTest;
using kplxtest::Ran;

namespace {

bool mentions(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// sim::reset before and after each test keeps devices and faults added in one test from reaching
// the next.
class DoctorD2xx : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }

    // held makes the device's open fail, as if another program had it. callsOut names a file where
    // the simulator logs the calls made on the device once sim::writeOutputs runs.
    void add(sim::Role role, const std::string &serial, bool held = false, const std::string &callsOut = "")
    {
        sim::DeviceConfig c = sim::defaultConfig(role);
        c.eeprom.serialNumber = serial;
        c.faults.openFails = held;
        c.callsOut = callsOut;
        sim::addDevice(c);
    }

    // The library as kplx doctor binds it; `full`: with the functions bound by name.
    D2xxFacts gather(bool full = true)
    {
        D2xxLibrary library;
        EXPECT_TRUE(bindDriverFunctions(simProc, nullptr, library.driver));
        if (full) {
            bindOptionalDriverFunctions(simProc, nullptr, library.optional);
            kplx::link::bindDeviceListFunctions(simProc, nullptr, library.list);
            bindVersionFunctions(simProc, nullptr, library);
        }
        D2xxFacts f;
        f.program = ProgramFacts{"1.0.0", "a test build"};
        f.library = "C:\\Windows\\System32\\Ftd2xx.dll";
        f.comPortsKnown = true;
        gatherD2xxFacts(library, f);
        return f;
    }
};

TEST_F(DoctorD2xx, MeterBesideACableAllPassAndOnlyTheMeterIsOpened)
{
    char folder[] = "/tmp/kplx-doctor-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // One call log per device, in a fresh temporary folder removed once the logs are read.
    const std::string meterCalls = std::string(folder) + "/meter.calls", cableCalls = std::string(folder) + "/cable.calls";
    add(sim::Role::meter, "KP000001", false, meterCalls);
    add(sim::Role::cable, "FT000002", false, cableCalls);
    D2xxFacts f = gather();
    // The call logs are only on disk after writeOutputs, so it must come before reading them.
    sim::writeOutputs();
    // The meter opened and closed again, nothing set on it; the cable never opened.
    EXPECT_EQ("open\nclose\n", kplxtest::readText(meterCalls));
    EXPECT_EQ("", kplxtest::readText(cableCalls));
    std::filesystem::remove_all(folder);
    std::vector<Verdict> all = d2xxChecks(f);
    EXPECT_EQ(0, exitCodeOf(all));
    for (const Verdict &v : all)
        EXPECT_EQ(State::ok, v.state) << v.check << ": " << v.saw;
    // The library and driver versions shown are the simulator's.
    EXPECT_EQ("C:\\Windows\\System32\\Ftd2xx.dll, version 3.02.16", checkD2xxLibrary(f).saw);
    // Locations follow the order the devices were added: 0x11 for the first, 0x12 for the second.
    EXPECT_EQ("KP000001 at 0x11 (\"Quorvel KPLX\"): a meter candidate; FT000002 at 0x12 (\"FT232R USB UART\")",
              checkD2xxDevices(f).saw);
    std::vector<Verdict> access = checkD2xxAccess(f);
    ASSERT_EQ(1u, access.size());
    EXPECT_EQ("KP000001 at 0x11", access[0].device);
    EXPECT_EQ("it opens; its driver is version 2.12.36", access[0].saw);
}

TEST_F(DoctorD2xx, DevicesWarnWithoutAMeterCandidateUnlessOneIsHeld)
{
    // With no device, and then with only a cable, the check warns. A held meter added afterwards
    // turns it ok, since the held check reports that device.
    EXPECT_EQ(State::warn, checkD2xxDevices(gather()).state);
    add(sim::Role::cable, "FT000001");
    Verdict v = checkD2xxDevices(gather());
    EXPECT_EQ(State::warn, v.state);
    EXPECT_EQ("FT000001 at 0x11 (\"FT232R USB UART\"); none is a meter candidate", v.saw);
    add(sim::Role::meter, "KP000002", true);   // may be the meter: the held check's to say
    EXPECT_EQ(State::ok, checkD2xxDevices(gather()).state);
}

TEST_F(DoctorD2xx, LibraryWithoutTheFunctionsBoundByNameWarns)
{
    add(sim::Role::meter, "KP000001");
    D2xxFacts f = gather(false);
    Verdict v = checkD2xxLibrary(f);
    EXPECT_EQ(State::warn, v.state);
    EXPECT_TRUE(mentions(v.saw, "version not told (it has no FT_GetLibraryVersion)")) << v.saw;
    EXPECT_TRUE(mentions(v.saw, "it lacks FT_SetLatencyTimer and FT_GetLatencyTimer")) << v.saw;
    EXPECT_TRUE(mentions(v.saw, "FT_CreateDeviceInfoList and FT_GetDeviceInfoDetail, so -p cannot")) << v.saw;
    // Listed through FT_ListDevices instead, the meter still found and opened.
    EXPECT_EQ(State::ok, checkD2xxDevices(f).state) << checkD2xxDevices(f).saw;
    // With the list functions unbound, devices are found through FT_ListDevices, and the driver
    // version is reported as not told.
    EXPECT_EQ("it opens (its driver's version is not told: the library has no FT_GetDriverVersion)",
              checkD2xxAccess(f).at(0).saw);
}

TEST_F(DoctorD2xx, NoLibraryBlocksAndSaysWhatToInstall)
{
    // These facts are never gathered and only libraryProblem is set. The library check fails with
    // that text, and checkHeld reports it did not run.
    D2xxFacts f;
    f.libraryProblem = "C:\\Windows\\System32\\Ftd2xx.dll is not there: the FTDI driver is not installed";
    std::vector<Verdict> all = d2xxChecks(f);
    EXPECT_EQ(1, exitCodeOf(all));
    Verdict v = checkD2xxLibrary(f);
    EXPECT_EQ(State::fail, v.state);
    EXPECT_EQ(f.libraryProblem, v.saw);
    EXPECT_TRUE(mentions(v.fix, "install FTDI's D2XX driver")) << v.fix;
    EXPECT_EQ("not checked: the D2XX library is not loaded", checkHeld(f).saw);
}

TEST_F(DoctorD2xx, HeldDeviceBlocksWhenNoMeterIsFreeAndWarnsBesideOne)
{
    // A held meter with no free one blocks. Once a free meter is added, the held one only warns
    // and the exit becomes 0.
    add(sim::Role::meter, "KP000001", true);
    D2xxFacts f = gather();
    ASSERT_EQ(1u, f.devices.size());
    EXPECT_TRUE(f.devices[0].held);
    Verdict v = checkHeld(f);
    EXPECT_EQ(State::fail, v.state);
    EXPECT_TRUE(mentions(v.saw, "device #0 is open in another program, so the D2XX library tells nothing of it")) << v.saw;
    EXPECT_TRUE(mentions(v.saw, "PuTTY, Tera Term")) << v.saw;
    EXPECT_EQ(1, exitCodeOf(d2xxChecks(f)));

    add(sim::Role::meter, "KP000002");
    f = gather();
    EXPECT_EQ(State::warn, checkHeld(f).state);
    EXPECT_TRUE(mentions(checkHeld(f).fix, "kplx load -s SERIAL")) << checkHeld(f).fix;
    EXPECT_EQ(0, exitCodeOf(d2xxChecks(f)));
}

TEST_F(DoctorD2xx, CandidateThatCannotBeOpenedBlocks)
{
    // Without the information list the library names a held device like any other; it is
    // then a candidate whose FT_Open fails.
    add(sim::Role::meter, "KP000001", true);
    // gather(false) lists through FT_ListDevices, which names a held device like any other.
    D2xxFacts f = gather(false);
    std::vector<Verdict> access = checkD2xxAccess(f);
    ASSERT_EQ(1u, access.size());
    EXPECT_EQ(State::fail, access[0].state);
    EXPECT_EQ("it cannot be opened: another program has it open", access[0].saw);
    EXPECT_TRUE(mentions(access[0].fix, "close the program that has it open")) << access[0].fix;
}

TEST_F(DoctorD2xx, LibraryRefusalsAreSaidByTheirStatusNames)
{
    add(sim::Role::meter, "KP000001");
    // The simulated open returns FT_INSUFFICIENT_RESOURCES, and the verdict names that status.
    sim::device(0).faults.statusFails = {{sim::Call::open, FT_INSUFFICIENT_RESOURCES, 0}};
    EXPECT_EQ("it cannot be opened: FT_INSUFFICIENT_RESOURCES", checkD2xxAccess(gather())[0].saw);
    // Once the listing fails, listProblem names whichever list function the binding used:
    // FT_CreateDeviceInfoList when fully bound, FT_ListDevices otherwise.
    sim::setListFailure(0, 1e9);
    EXPECT_EQ("FT_CreateDeviceInfoList failed (FT_IO_ERROR)", gather().listProblem);
    EXPECT_EQ("FT_ListDevices failed (FT_IO_ERROR)", gather(false).listProblem);
}

TEST_F(DoctorD2xx, DeviceTheListingWillNotTellIsNamedByItsIndexNeitherHeldNorACandidate)
{
    add(sim::Role::meter, "KP000001");
    add(sim::Role::meter, "KP000002");
    // Device 0's detail query fails, so it appears as device #0 with an empty description and
    // counts as neither held nor a candidate. Only KP000002 is then checked for access.
    sim::device(0).faults.statusFails = {{sim::Call::getDeviceInfoDetail, FT_OTHER_ERROR, 0}};
    D2xxFacts f = gather();
    EXPECT_EQ("device #0 (\"\"); KP000002 at 0x12 (\"Quorvel KPLX\"): a meter candidate", checkD2xxDevices(f).saw);
    EXPECT_EQ(State::ok, checkHeld(f).state);
    EXPECT_EQ(1u, checkD2xxAccess(f).size());
}

TEST_F(DoctorD2xx, FtdiComPortsWithoutD2xxDevicesMeanTheComPortDriverAlone)
{
    D2xxFacts f = gather();
    // Only the VCP device is taken as FTDI's. With no D2XX device listed, that means the bridge
    // has the COM port driver alone, and the check fails.
    f.comPorts = {{"\\Device\\Serial0", "COM1"}, {"\\Device\\VCP0", "COM7"}};
    Verdict v = checkComPorts(f);
    EXPECT_EQ(State::fail, v.state);
    EXPECT_EQ("FTDI COM port COM7 (\\Device\\VCP0), but the D2XX library lists no device: the bridge has FTDI's "
              "virtual COM port driver without D2XX",
              v.saw);
    EXPECT_TRUE(mentions(v.fix, "install FTDI's CDM driver package")) << v.fix;

    f.comPorts = {{"\\Device\\Serial0", "COM1"}};   // a motherboard's port: not FTDI's
    EXPECT_EQ(State::ok, checkComPorts(f).state);
    add(sim::Role::meter, "KP000001");
    f = gather();
    f.comPorts = {{"\\Device\\VCP0", "COM7"}};
    // Once a D2XX device is listed, an FTDI COM port beside it is ok.
    EXPECT_EQ(State::ok, checkComPorts(f).state);
}

// --- kplx doctor as a program, on the simulated devices -----------------------------------

TEST_F(KplxTest, DoctorOnTheSimulatorPrintsEveryCheckAndItsExitCode)
{
    // The simulator config here gives one meter and one cable. The JSON names the platform
    // "simulator" and lists the six D2XX checks in order.
    config("device meter\ndevice cable\n");
    Ran r = kplx({"doctor", "--json"});
    ASSERT_EQ(0, r.code) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ("simulator", doc["platform"]);
    EXPECT_EQ(0, doc["problems"]);
    std::vector<std::string> checks;
    for (const nlohmann::json &c : doc["checks"])
        checks.push_back(c["check"].get<std::string>() + "=" + c["state"].get<std::string>());
    EXPECT_EQ((std::vector<std::string>{"kplx=ok", "d2xx-library=ok", "devices=ok", "held=ok", "access=ok",
                                        "com-ports=ok"}),
              checks);

    // open-fail makes the only meter held, so the held check blocks and kplx doctor exits 1.
    config("device meter\nopen-fail\n");
    r = kplx({"doctor"});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(mentions(r.out, "\nFAIL  held devices: device #0 is open in another program")) << r.out;
    EXPECT_TRUE(mentions(r.out, "\nverdict: 1 problem blocks a load (held devices): fix it and run kplx doctor again\n"))
        << r.out;
}

}  // namespace
