// kplx doctor's Linux checks on fixture trees: sysfs, /dev, /proc and udev's files as a machine
// has them, one tree per fault. Each check is made to fail and to pass. The facts that depend
// on who runs the test (the user, whether a node opens) are set on the gathered facts; the real
// ones are checked through the emulated bridges (doctor_usb_test.cpp).
#include "kplx/doctor/linux_checks.h"
#include "kplx/doctor/linux_facts.h"
#include "kplx/doctor/render.h"
#include "kplx/doctor/shipped_rule.h"
#include "kplx/doctor/udev_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace kplx::doctor;
using kplx::doctor::Verdict;   // kplx has a Verdict of its own

const char kBrlttyFtdi[] = "# Device: 0403:6001\n"
                           "ENV{PRODUCT}==\"403/6001/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"at,ce,hm,md,pm\", "
                           "GOTO=\"brltty_usb_run\"\n";

class DoctorTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the template must be a writable array and not
        // a string literal; afterwards it holds the name of the directory it created.
        char name[] = "/tmp/kplx-doctor-XXXXXX";
        // ASSERT in SetUp ends the test before any helper writes, because a failed mkdtemp leaves
        // no directory to stand in for /.
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        // The empty devices folder makes a tree with no device() call read as an empty, readable
        // bus. UsbBusThatCannotBeReadBlocksWithItsReason removes it to get the other case.
        fs::create_directories(root / "sys/bus/usb/devices");   // a machine's USB bus, no device on it
    }
    void TearDown() override { fs::remove_all(root); }

    // Paths are given as the system has them, starting with '/'. substr(1) drops that slash
    // because std::filesystem's operator/ with an absolute right side would replace root instead
    // of joining under it. The temporary ofstream writes the text and closes at the end of the
    // statement.
    void write(const std::string &path, const std::string &text)
    {
        fs::create_directories((root / path.substr(1)).parent_path());
        std::ofstream(root / path.substr(1)) << text;
    }

    // A USB device as sysfs has it, its node, and while `bound` ftdi_sio's port and tty.
    void device(const std::string &location, int address, const std::string &serial, const std::string &product,
                const std::string &productId = "6001", bool bound = true)
    {
        const std::string dir = "/sys/bus/usb/devices/" + location + "/";
        write(dir + "idVendor", "0403\n");
        write(dir + "idProduct", productId + "\n");
        write(dir + "busnum", "1\n");
        write(dir + "devnum", std::to_string(address) + "\n");
        // The dev number is 189:(address-1), and udevEntry names its file the same way. For
        // address 2 that is "189:1" here and /run/udev/data/c189:1 there, so the udev database
        // entry belongs to this device.
        write(dir + "dev", "189:" + std::to_string(address - 1) + "\n");
        write(dir + "serial", serial + "\n");
        write(dir + "product", product + "\n");
        char node[32];
        // The bus is always 001, matching busnum 1 above, and the address is padded to three
        // digits: address 2 gives /dev/bus/usb/001/002, the node the access tests name. 32 bytes
        // holds it.
        std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
        write(node, "");
        // node + 1 skips the leading slash, as in write(). Mode 0664 is what
        // NodeThatOpensPassesWithItsOwnerGroupAndMode reads back. Whether the node opens is set on
        // the facts by the tests, not derived from this mode.
        chmod((root / (node + 1)).c_str(), 0664);
        // The interface folder "<location>:1.0" exists even for an unbound device, so such a
        // device is listed with "driver none" rather than dropped.
        const std::string interface = dir + location + ":1.0/";
        fs::create_directories(root / interface.substr(1));
        if (!bound)
            return;
        // The relative link's target directory is never created in the tree; only the link as
        // written is given to the checks.
        fs::create_directory_symlink("../../../bus/usb/drivers/ftdi_sio", root / (interface.substr(1) + "driver"));
        // The tty number is address-2: address 2 gives ttyUSB0 and address 3 gives ttyUSB1. These
        // are the ports the processes in PortHeldNamesTheProgramAndEndsItByPid hold. The 16
        // written below is the "16 ms" the latency test expects.
        const std::string tty = "ttyUSB" + std::to_string(address - 2);
        write(interface + tty + "/latency_timer", "16\n");
        fs::create_directories(root / (interface.substr(1) + tty + "/tty/" + tty));
        write("/dev/" + tty, "");
    }

    // This swaps the interface's driver link, for example to usbfs for a device claimed through
    // libusb. fs::remove of an absent link returns false without throwing, so this works after
    // device() with bound either true or false.
    void driver(const std::string &location, const std::string &name)
    {
        const fs::path link = root / ("sys/bus/usb/devices/" + location + "/" + location + ":1.0/driver");
        fs::remove(link);
        fs::create_directory_symlink("../../../bus/usb/drivers/" + name, link);
    }

    // A process, and the files it holds open (paths as the system has them).
    void process(int pid, const std::string &name, const std::vector<std::string> &holding = {})
    {
        // comm ends in a newline, as the system writes it.
        write("/proc/" + std::to_string(pid) + "/comm", name + "\n");
        fs::create_directories(root / ("proc/" + std::to_string(pid) + "/fd"));
        // Descriptors are numbered from 3, past stdin, stdout and stderr. Each link points into
        // the tree at the file device() wrote, for example root/dev/ttyUSB0.
        int fd = 3;
        for (const std::string &path : holding)
            fs::create_symlink(root / path.substr(1), root / ("proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd++)));
    }

    void rule(const std::string &folder, const std::string &name, const std::string &text)
    {
        write(folder + "/" + name, text);
    }

    void udevEntry(int address, const std::string &properties)
    {
        // The name must match the dev number device() gave the same address, so address 2 is
        // c189:1.
        write("/run/udev/data/c189:" + std::to_string(address - 1), properties);
    }

    // The facts as kplx doctor gathers them, for a user who is not root and is in no group of
    // the rule's: each test gives what it needs.
    LinuxFacts gather()
    {
        // The tree is read through DoctorRoots::under, so the checks report system paths, not the
        // fixture's. The fields set after it replace whatever the host would give, so verdicts do
        // not depend on the machine running the test.
        LinuxFacts f = gatherLinuxFacts(DoctorRoots::under(root.string()));
        f.program = ProgramFacts{"1.0.0", "a test build"};
        f.libftdiVersion = "1.5";
        f.libftdiMajor = 1;
        f.libftdiMinor = 5;
        f.libusbVersion = "1.0.26";
        // The installed rule is compared against this text, so a rule file written from
        // kShippedRule reads as "as this kplx ships it".
        f.shippedRule = kShippedRule;
        // The user is not root, since the root case in RuleMissingBlocksEveryoneButRoot puts 0 in
        // the first field. Both group lists hold only the user's own group, so plugdev must be
        // pushed by tests that need it.
        f.user = UserFacts{1000, "ana", {"ana"}, {"ana"}};
        return f;
    }

    fs::path root;
};

// An empty part is always found.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// --- The devices sysfs lists --------------------------------------------------------------

TEST_F(DoctorTree, DevicesListsEveryFtdiDeviceAndMarksTheMeterCandidate)
{
    // Three FTDI devices: a bound candidate, an unbound FT232R (driver none, not a candidate), and
    // a 0403:6010 part that is listed but is not a bridge kplx loads through.
    device("1-1", 2, "KP000001", "Quorvel KPLX");
    device("1-2", 3, "FT000002", "FT232R USB UART", "6001", false);
    device("1-3", 4, "FT000003", "Dual RS232", "6010");
    LinuxFacts f = gather();
    // Every device with the 0403 vendor is gathered, whatever its product id.
    ASSERT_EQ(3u, f.devices.size());
    Verdict v = checkDevices(f);
    EXPECT_EQ(State::ok, v.state);
    EXPECT_EQ("KP000001 at 1-1 (\"Quorvel KPLX\", driver ftdi_sio): a meter candidate; "
              "FT000002 at 1-2 (\"FT232R USB UART\", driver none); "
              "FT000003 at 1-3 (\"Dual RS232\", 0403:6010, not a bridge kplx loads through, driver ftdi_sio)",
              v.saw);
}

TEST_F(DoctorTree, DevicesWarnsWhenNoMeterCandidateIsPluggedIn)
{
    // An empty bus only warns: no meter plugged in is not yet a fault.
    EXPECT_EQ(State::warn, checkDevices(gather()).state);
    device("1-2", 3, "FT000002", "FT232R USB UART");
    Verdict v = checkDevices(gather());
    EXPECT_EQ(State::warn, v.state);
    EXPECT_TRUE(has(v.saw, "none is a meter candidate")) << v.saw;
    EXPECT_TRUE(has(v.fix, "plug the meter in")) << v.fix;
    // With the rule installed and the user in plugdev, the only remaining verdict is the devices
    // warning. The run therefore exits 0, and the text counts that one warning without calling it
    // a problem.
    rule("/lib/udev/rules.d", "60-kplx.rules", kShippedRule);
    LinuxFacts ready = gather();
    ready.user.groups.push_back("plugdev");
    std::vector<Verdict> all = linuxChecks(ready);   // a machine ready for the meter, before it is plugged in
    EXPECT_EQ(0, exitCodeOf(all));
    EXPECT_TRUE(has(renderText(all), "\nverdict: nothing blocks a load; 1 warning worth fixing (FTDI devices)\n"));
}

// kplx load exits 4 when it cannot list the devices: doctor must not call that an empty bus.
TEST_F(DoctorTree, UsbBusThatCannotBeReadBlocksWithItsReason)
{
    // With no sys folder the bus cannot be read. That is a fail, and the exit is 1, not the
    // warning of an empty bus.
    fs::remove_all(root / "sys");
    LinuxFacts f = gather();
    Verdict v = checkDevices(f);
    EXPECT_EQ(State::fail, v.state);
    EXPECT_TRUE(has(v.saw, "cannot read /sys/bus/usb/devices: No such file or directory")) << v.saw;
    EXPECT_FALSE(has(v.saw, root.string())) << "the system's path, not the fixture's";
    EXPECT_FALSE(v.fix.empty());
    EXPECT_EQ(1, exitCodeOf(linuxChecks(f)));
    // A plain file where the folder should be gives the system's other error text, so the reason
    // shown comes from the failed read itself.
    write("/sys/bus/usb/devices", "");
    EXPECT_TRUE(has(checkDevices(gather()).saw, "cannot read /sys/bus/usb/devices: Not a directory"));
}

TEST_F(DoctorTree, DeviceWithStringsItCannotTellIsACandidate)
{
    device("1-1", 2, "KP000001", "Quorvel KPLX");
    fs::remove(root / "sys/bus/usb/devices/1-1/product");
    // A product that cannot be read as text keeps the device as a candidate rather than dropping
    // it, with a note that it cannot tell what it is.
    fs::create_directory(root / "sys/bus/usb/devices/1-1/product");   // there, but unreadable as text
    LinuxFacts f = gather();
    ASSERT_EQ(1u, f.devices.size());
    EXPECT_TRUE(isMeterCandidate(f.devices[0]));
    EXPECT_TRUE(has(checkDevices(f).saw, "cannot tell what it is")) << checkDevices(f).saw;
}

// --- kplx's udev rule ---------------------------------------------------------------------

TEST_F(DoctorTree, RuleAsShippedPasses)
{
    rule("/lib/udev/rules.d", "60-kplx.rules", kShippedRule);
    LinuxFacts f = gather();
    // The shipped rule gives its nodes to the group plugdev, so the user must be in it for ok
    // rather than warn.
    f.user.groups.push_back("plugdev");
    Verdict v = checkUdevRule(f);
    EXPECT_EQ(State::ok, v.state) << v.saw;
    EXPECT_EQ("/lib/udev/rules.d/60-kplx.rules, as this kplx ships it (group plugdev, and the user at the machine "
              "through uaccess)",
              v.saw);
}

TEST_F(DoctorTree, RuleMissingBlocksEveryoneButRoot)
{
    // With the rule in no folder, a user who is not root fails. For root (the uid 0 set below) it
    // is only a warning.
    LinuxFacts f = gather();
    Verdict v = checkUdevRule(f);
    EXPECT_EQ(State::fail, v.state);
    EXPECT_TRUE(has(v.saw, "in none of udev's folders (/etc/udev/rules.d, ")) << v.saw;
    // The fix writes the shipped rule into /etc, reloads udev, and triggers a change event for
    // 0403:6001 devices, so a meter already plugged in gets the rule without being replugged.
    EXPECT_EQ("kplx doctor --udev-rule | sudo tee /etc/udev/rules.d/60-kplx.rules >/dev/null && sudo udevadm "
              "control --reload && sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=0403 "
              "--attr-match=idProduct=6001 --action=change",
              v.fix);
    f.user = UserFacts{0, "root", {"root"}, {"root"}};
    EXPECT_EQ(State::warn, checkUdevRule(f).state);
}

// What the shell makes of `words` (popen runs sh -c): each word it reads, a line each.
std::string asTheShellReadsIt(const std::string &words)
{
    // printf '%s\n' prints each argument it receives on its own line, and popen runs the command
    // through sh -c. The output therefore shows how the shell split and expanded the words. If
    // popen fails the result is empty.
    FILE *sh = popen(("printf '%s\\n' " + words).c_str(), "r");
    std::string out;
    char buffer[256];
    for (size_t n; sh != nullptr && (n = fread(buffer, 1, sizeof buffer, sh)) > 0;)
        out.append(buffer, n);
    if (sh != nullptr)
        pclose(sh);
    return out;
}

// A fix is pasted into a shell: kplx's own path there is one word, whatever it holds.
TEST_F(DoctorTree, FixesQuoteKplxsPathForTheShell)
{
    LinuxFacts f = gather();
    // The three paths hold a space, a command substitution with a quote and a semicolon, and
    // backticks. Each must come back as exactly one line equal to the path, so the shell neither
    // splits it nor runs anything inside it.
    for (const std::string path : {"/opt/kplx 1.0/kplx", "/tmp/$(touch pwned)/it's;kplx", "/home/ana/`id`/kplx"}) {
        f.program.command = path;
        const std::string fix = checkUdevRule(f).fix;
        // Everything before " doctor --udev-rule" is kplx's path as the fix quotes it.
        const size_t end = fix.find(" doctor --udev-rule");
        ASSERT_NE(std::string::npos, end) << fix;
        EXPECT_EQ(path + "\n", asTheShellReadsIt(fix.substr(0, end))) << fix;
    }
    // A path of plain characters is not quoted, so the fix starts with it at position 0.
    f.program.command = "/usr/local/bin/kplx";   // plain: as it is
    EXPECT_EQ(0u, checkUdevRule(f).fix.find("/usr/local/bin/kplx doctor --udev-rule")) << checkUdevRule(f).fix;
}

TEST_F(DoctorTree, RuleInEtcOverridesThePackagesAndMustMatchToo)
{
    rule("/lib/udev/rules.d", "60-kplx.rules", kShippedRule);
    // A rule of the same name in /etc is the one that counts. This one differs from the shipped
    // rule, so it warns even though the /lib copy matches.
    rule("/etc/udev/rules.d", "60-kplx.rules", "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"0403\", MODE=\"0666\"\n");
    LinuxFacts f = gather();
    Verdict v = checkUdevRule(f);
    EXPECT_EQ(State::warn, v.state);
    EXPECT_EQ("/etc/udev/rules.d/60-kplx.rules differs from the rule this kplx ships", v.saw);
    // Comments, spacing and continued lines are not differences.
    std::string reflowed = "# installed by hand\n";
    // Each logical line is split after its first comma into a backslash-continued line, and each
    // is followed by a blank line. For a line with no comma, find gives npos, npos+1 wraps to 0,
    // and the whole line follows an empty first part.
    for (const std::string &line : ruleLines(kShippedRule))
        reflowed += line.substr(0, line.find(',') + 1) + " \\\n    " + line.substr(line.find(',') + 1) + "\n\n";
    rule("/etc/udev/rules.d", "60-kplx.rules", reflowed);
    // Facts are a snapshot taken by gather(), so the tree must be gathered again after the rule
    // changes.
    f = gather();
    f.user.groups.push_back("plugdev");
    EXPECT_EQ(State::ok, checkUdevRule(f).state) << checkUdevRule(f).saw;
}

TEST_F(DoctorTree, RuleMaskedInEtcIsMissingAndTheFixUnmasksIt)
{
    rule("/lib/udev/rules.d", "60-kplx.rules", kShippedRule);
    fs::create_directories(root / "etc/udev/rules.d");
    // A link to /dev/null in /etc masks the same-named rule in /lib. The link's target is the
    // system's /dev/null as written, not a file in the tree.
    fs::create_symlink("/dev/null", root / "etc/udev/rules.d/60-kplx.rules");
    Verdict v = checkUdevRule(gather());
    EXPECT_EQ(State::fail, v.state);
    EXPECT_TRUE(has(v.saw, "masked by /etc/udev/rules.d/60-kplx.rules")) << v.saw;
    // The fix removes the mask before installing, since a tee through the link would write into
    // /dev/null.
    EXPECT_EQ(0u, v.fix.find("sudo rm /etc/udev/rules.d/60-kplx.rules && kplx doctor --udev-rule | sudo tee")) << v.fix;
}

TEST_F(DoctorTree, RuleInstalledButUserOutsideItsGroupWarnsBeforeAMeterIsPluggedIn)
{
    // /usr/lib/udev/rules.d counts as one of udev's folders as well.
    rule("/usr/lib/udev/rules.d", "60-kplx.rules", kShippedRule);
    LinuxFacts f = gather();
    Verdict v = checkUdevRule(f);
    EXPECT_EQ(State::warn, v.state);
    EXPECT_EQ("sudo usermod -aG plugdev ana, then log out and in again", v.fix);
    // Added to the group since this login: only a new login brings it.
    f.user.groupsInDatabase.push_back("plugdev");
    EXPECT_TRUE(has(checkUdevRule(f).fix, "log out and in again (ana was added to plugdev after this session began)"));
}

// --- Whether this user can open a candidate's node ----------------------------------------

class DoctorAccess : public DoctorTree {
protected:
    void SetUp() override
    {
        DoctorTree::SetUp();
        // Every access test starts from one bound candidate at 1-1, address 2, whose node is
        // /dev/bus/usb/001/002.
        device("1-1", 2, "KP000001", "Quorvel KPLX");
    }

    // f is taken by value, so each call sets canOpen on its own copy. checkAccess gives one
    // verdict per candidate, and there is exactly one here.
    Verdict access(LinuxFacts f, bool opens = false)
    {
        f.devices.at(0).node.canOpen = opens;
        std::vector<Verdict> v = checkAccess(f);
        EXPECT_EQ(1u, v.size());
        return v.at(0);
    }
};

TEST_F(DoctorAccess, NodeThatOpensPassesWithItsOwnerGroupAndMode)
{
    LinuxFacts f = gather();
    ASSERT_TRUE(f.devices[0].node.exists);
    EXPECT_EQ(0664u, f.devices[0].node.mode);
    Verdict v = access(f, true);
    EXPECT_EQ(State::ok, v.state);
    EXPECT_EQ("KP000001 at 1-1", v.device);
    // Owner and group are those of whoever runs the test, so the expected text takes them from the
    // gathered facts.
    EXPECT_EQ("/dev/bus/usb/001/002 opens for reading and writing (owner " + f.devices[0].node.owner + ", group " +
                  f.devices[0].node.group + ", mode 0664)",
              v.saw);
}

TEST_F(DoctorAccess, RuleMissingSaysSoAndInstallsIt)
{
    Verdict v = access(gather());
    EXPECT_EQ(State::fail, v.state);
    EXPECT_TRUE(has(v.saw, "ana (groups ana) cannot open /dev/bus/usb/001/002 for reading and writing")) << v.saw;
    EXPECT_TRUE(has(v.saw, "kplx's udev rule is not installed")) << v.saw;
    EXPECT_TRUE(has(v.fix, "sudo tee /etc/udev/rules.d/60-kplx.rules")) << v.fix;
    EXPECT_TRUE(has(v.fix, "sudo udevadm trigger")) << v.fix;
}

TEST_F(DoctorAccess, RuleInstalledAfterThePlugInNeedsUdevToApplyIt)
{
    rule("/lib/udev/rules.d", "60-kplx.rules", kShippedRule);
    LinuxFacts f = gather();
    // The rule is installed but the node still has group root, so udev has not applied the rule to
    // it: the fix reloads and triggers, or the meter is replugged.
    f.devices[0].node.group = "root";
    Verdict v = access(f);
    EXPECT_EQ(State::fail, v.state);
    EXPECT_TRUE(has(v.saw, "udev has not applied it to this node")) << v.saw;
    EXPECT_EQ(0u, v.fix.find("sudo udevadm control --reload && sudo udevadm trigger")) << v.fix;
    EXPECT_TRUE(has(v.fix, "or unplug the meter and plug it in again")) << v.fix;
}

TEST_F(DoctorAccess, NodeOfTheRulesGroupWithTheUserOutsideIt)
{
    rule("/lib/udev/rules.d", "60-kplx.rules", kShippedRule);
    LinuxFacts f = gather();
    // The node does have the rule's group, so only the user's missing membership blocks the open.
    f.devices[0].node.group = "plugdev";
    Verdict v = access(f);
    EXPECT_EQ(State::fail, v.state);
    EXPECT_TRUE(has(v.saw, "ana is not in the group plugdev")) << v.saw;
    EXPECT_EQ("sudo usermod -aG plugdev ana, then log out and in again", v.fix);
}

TEST_F(DoctorAccess, NodeMissing)
{
    fs::remove(root / "dev/bus/usb/001/002");
    Verdict v = access(gather());
    EXPECT_EQ(State::fail, v.state);
    EXPECT_EQ("its node /dev/bus/usb/001/002 does not exist", v.saw);
}

// --- A port another program holds ---------------------------------------------------------

TEST_F(DoctorTree, PortHeldNamesTheProgramAndEndsItByPid)
{
    device("1-1", 2, "KP000001", "Quorvel KPLX");
    device("1-2", 3, "FT000002", "FT232R USB UART");
    // ttyUSB0 belongs to the candidate at 1-1. ttyUSB1 belongs to the 1-2 device, which is not a
    // candidate, so it yields no verdict.
    process(4242, "minicom", {"/dev/ttyUSB0"});
    process(4243, "screen", {"/dev/ttyUSB1"});   // the other instrument's: none of the doctor's business
    std::vector<Verdict> v = checkPortInUse(gather());
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(State::fail, v[0].state);
    EXPECT_EQ("its serial port /dev/ttyUSB0 is open in minicom (pid 4242)", v[0].saw);
    EXPECT_EQ("close minicom (pid 4242), or end it: kill 4242", v[0].fix);
}

TEST_F(DoctorTree, PortClaimedThroughLibusbNamesWhoHasTheNode)
{
    // Unbound and then linked to usbfs, the meter has no tty. The holder is found by who has its
    // USB node open.
    device("1-1", 2, "KP000001", "Quorvel KPLX", "6001", false);
    driver("1-1", "usbfs");
    process(77, "other-loader", {"/dev/bus/usb/001/002"});
    std::vector<Verdict> v = checkPortInUse(gather());
    EXPECT_EQ(State::fail, v.at(0).state);
    EXPECT_EQ("another program has claimed it through libusb: other-loader (pid 77)", v.at(0).saw);
}

TEST_F(DoctorTree, PortFreePasses)
{
    device("1-1", 2, "KP000001", "Quorvel KPLX");
    // A process holding an unrelated file does not count as holding the port.
    process(4242, "bash", {"/dev/null"});
    std::vector<Verdict> v = checkPortInUse(gather());
    EXPECT_EQ(State::ok, v.at(0).state);
    EXPECT_EQ("/dev/ttyUSB0 is open in no other program", v.at(0).saw);
}

// --- ModemManager -------------------------------------------------------------------------

TEST_F(DoctorTree, ModemManagerWarnsForAMeterUdevHasNotMarked)
{
    device("1-1", 2, "KP000001", "Quorvel KPLX");
    // No /proc entry named ModemManager means it is not running, which is ok whatever udev says.
    EXPECT_EQ(State::ok, checkModemManager(gather()).state);   // not running
    process(610, "ModemManager");
    // Written for address 2, this entry is c189:1, the meter's. It lacks ID_MM_DEVICE_IGNORE, so
    // the check warns.
    udevEntry(2, "E:ID_VENDOR_ID=0403\nE:ID_MODEL_ID=6001\n");
    Verdict v = checkModemManager(gather());
    EXPECT_EQ(State::warn, v.state);
    EXPECT_EQ("running (pid 610) and may probe KP000001 at 1-1 with AT commands, holding the serial port "
              "while it does: udev has not marked it ID_MM_DEVICE_IGNORE",
              v.saw);
    udevEntry(2, "E:ID_VENDOR_ID=0403\nE:ID_MM_DEVICE_IGNORE=1\n");
    EXPECT_EQ(State::ok, checkModemManager(gather()).state);
}

TEST_F(DoctorTree, ModemManagerWithoutUdevsDatabaseCannotTell)
{
    device("1-1", 2, "KP000001", "Quorvel KPLX");
    process(610, "ModemManager");
    LinuxFacts f = gather();
    // No file under /run/udev/data was written, so the database is reported missing.
    EXPECT_FALSE(f.udevDatabase);
    EXPECT_TRUE(has(checkModemManager(f).saw, "udev's database (/run/udev/data) is not there")) << checkModemManager(f).saw;
    // Before a meter is plugged in, kplx's rule is what tells ModemManager.
    rule("/lib/udev/rules.d", "60-kplx.rules", kShippedRule);
    // With no devices left and the shipped rule installed, the check passes even without udev's
    // database.
    fs::remove_all(root / "sys");
    EXPECT_EQ(State::ok, checkModemManager(gather()).state);
}

// --- brltty -------------------------------------------------------------------------------

TEST_F(DoctorTree, BrlttyRuleForFtdiBridgesBlocksAndTheFixMasksIt)
{
    // kBrlttyFtdi matches 403/6001, so brltty's rule applies to the FT232R and blocks.
    rule("/lib/udev/rules.d", "85-brltty.rules", kBrlttyFtdi);
    Verdict v = checkBrltty(gather());
    EXPECT_EQ(State::fail, v.state);
    EXPECT_TRUE(has(v.saw, "brltty's udev rules (/lib/udev/rules.d/85-brltty.rules) start it for FTDI's FT232R")) << v.saw;
    EXPECT_TRUE(has(v.fix, "sudo apt remove brltty")) << v.fix;
    EXPECT_TRUE(has(v.fix, "sudo ln -s /dev/null /etc/udev/rules.d/85-brltty.rules && sudo udevadm control --reload"))
        << v.fix;
    // A rule file's name is quoted too.
    rule("/lib/udev/rules.d", "86-brltty $(id).rules", kBrlttyFtdi);
    // A file name holding a space and $(id) is put in single quotes in the fix.
    const std::string fix = checkBrltty(gather()).fix;
    EXPECT_TRUE(has(fix, "sudo ln -s /dev/null '/etc/udev/rules.d/86-brltty $(id).rules' && ")) << fix;
    // Removing the oddly named file leaves only 85-brltty.rules, which the link below masks.
    fs::remove(root / "lib/udev/rules.d/86-brltty $(id).rules");
    // Masked as the fix says: no longer in effect.
    fs::create_directories(root / "etc/udev/rules.d");
    fs::create_symlink("/dev/null", root / "etc/udev/rules.d/85-brltty.rules");
    EXPECT_EQ(State::ok, checkBrltty(gather()).state);
}

TEST_F(DoctorTree, BrlttyForOtherAdaptersOnlyPassesUnlessItRuns)
{
    // This rule matches another vendor's ids only, so it passes until a process named brltty runs,
    // which then warns.
    rule("/lib/udev/rules.d", "85-brltty.rules", "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n");
    Verdict v = checkBrltty(gather());
    EXPECT_EQ(State::ok, v.state);
    EXPECT_EQ("its udev rules do not apply to FTDI's FT232R bridges, and it is not running", v.saw);
    process(91, "brltty");
    EXPECT_EQ(State::warn, checkBrltty(gather()).state);
}

// The table rules: a vendor match is required (a product alone does not count), and a missing
// product means every FTDI product. Alternatives with | and character classes are read, so
// "1a86|0403" with "60[0-9]1" covers 0403:6001. A != test does not apply.
TEST(UdevRuleText, WhichRulesApplyToTheFt232r)
{
    struct Case {
        const char *rule;
        bool applies;
    } cases[] = {
        {"ENV{PRODUCT}==\"403/6001/*\", GOTO=\"x\"", true},
        {"ENV{PRODUCT}==\"403/6010/*\", GOTO=\"x\"", false},
        {"ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", RUN+=\"x\"", true},
        {"ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6015\", RUN+=\"x\"", false},
        {"ATTRS{idVendor}==\"0403\", RUN+=\"x\"", true},                // every FTDI product
        {"ATTRS{idVendor}==\"1a86|0403\", ATTRS{idProduct}==\"60[0-9]1\"", true},
        {"ENV{ID_VENDOR_ID}==\"0403\", ENV{ID_MODEL_ID}==\"6001\"", true},
        {"ATTRS{idProduct}==\"6001\", RUN+=\"x\"", false},               // no vendor: not FTDI's by its ids
        {"ATTRS{idVendor}!=\"0403\", GOTO=\"end\"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.applies, appliesToFt232r(c.rule)) << c.rule;
}

// --- The latency timer, the libraries -----------------------------------------------------

TEST_F(DoctorTree, LatencyTimerIsToldWhereFtdiSioHasOne)
{
    // The bound device has ftdi_sio's latency_timer of 16. The unbound one has no tty, so its
    // timer is not known, which is ok because kplx sets its own.
    device("1-1", 2, "KP000001", "Quorvel KPLX");
    device("1-2", 3, "KP000002", "Quorvel KPLX", "6001", false);
    std::vector<Verdict> v = checkLatencyTimer(gather());
    ASSERT_EQ(2u, v.size());
    EXPECT_TRUE(has(v[0].saw, "ftdi_sio has 16 ms for /dev/ttyUSB0")) << v[0].saw;
    EXPECT_TRUE(has(v[1].saw, "not known")) << v[1].saw;
    EXPECT_EQ(State::ok, v[1].state);   // for information: kplx sets its own
}

TEST_F(DoctorTree, LibftdiBefore15Blocks)
{
    LinuxFacts f = gather();
    EXPECT_EQ(State::ok, checkLibraries(f).state);
    // Versions are compared by major and minor, so 1.4 is below the 1.5 required and fails.
    f.libftdiMinor = 4;
    f.libftdiVersion = "1.4";
    Verdict v = checkLibraries(f);
    EXPECT_EQ(State::fail, v.state);
    EXPECT_TRUE(has(v.saw, "libftdi1 1.4, libusb 1.0.26: libftdi1 before 1.5")) << v.saw;
}

// --- The whole: output, JSON and exit code -----------------------------------------------

TEST_F(DoctorTree, MachineWithoutTheRuleFailsWithEveryFixPrinted)
{
    device("1-1", 2, "KP000001", "Quorvel KPLX");
    LinuxFacts f = gather();
    // Without the rule and with an unopenable node, both the rule and access checks fail. They
    // make the 2 problems, and the exit is 1.
    f.devices[0].node.canOpen = false;
    std::vector<Verdict> all = linuxChecks(f);
    EXPECT_EQ(1, exitCodeOf(all));
    const std::string text = renderText(all);
    EXPECT_TRUE(has(text, "\nFAIL  udev rule: kplx's udev rule (60-kplx.rules) is in none")) << text;
    EXPECT_TRUE(has(text, "\nFAIL  access, KP000001 at 1-1: ana (groups ana) cannot open")) << text;
    EXPECT_TRUE(has(text, "\n      fix: kplx doctor --udev-rule | sudo tee")) << text;
    EXPECT_TRUE(has(text, "\nverdict: 2 problems block a load (udev rule; access, KP000001 at 1-1)")) << text;

    // In the JSON, fix is null exactly when the state is ok, saw is never empty, and the checks
    // come in the fixed order listed below.
    nlohmann::json doc = nlohmann::json::parse(renderJson(all, f.program, "linux"));
    EXPECT_EQ(1, doc["exitCode"]);
    EXPECT_EQ(2, doc["problems"]);
    std::vector<std::string> checks;
    for (const nlohmann::json &c : doc["checks"]) {
        checks.push_back(c["check"]);
        EXPECT_EQ(c["state"] == "ok", c["fix"].is_null()) << c.dump();
        EXPECT_FALSE(c["saw"].get<std::string>().empty()) << c.dump();
    }
    EXPECT_EQ((std::vector<std::string>{"kplx", "libraries", "devices", "udev-rule", "access", "port-in-use",
                                        "modemmanager", "brltty", "latency-timer"}),
              checks);
}

}  // namespace
