// kplx doctor on the real stack: sysfs, the device nodes and the ttys of FT232R bridges
// emulated at the kernel's USB interface, /proc, and kplx run as the user the case needs.
// udev's files come from a folder of the test's own (KPLX_TEST_ONLY_DOCTOR_ROOT), so the machine's
// own rules change nothing.
#include "kplx/doctor/shipped_rule.h"
#include "libftdi_fixture.h"

#include <sys/stat.h>

using namespace kplxtest;
using nlohmann::json;

namespace {

class DoctorUsb : public Libftdi {
protected:
    void SetUp() override
    {
        Libftdi::SetUp();
        udevRoot = dir / "udev";
        fs::create_directories(udevRoot / "etc/udev/rules.d");
        environment.push_back({"KPLX_TEST_ONLY_DOCTOR_ROOT", udevRoot.string()});
        config(meter("KP000001") + "device cable\nserial FT000002\n");
    }

    void installRule() { writeText(udevRoot / "etc/udev/rules.d/60-kplx.rules", kplx::doctor::kShippedRule); }

    // kplx as a user who may not open the device nodes (nobody, where the tests run as root):
    // everything it reads is where that user can read it.
    void asUserWithoutAccess()
    {
        chmod(dir.c_str(), 0755);
        fs::copy_file(program, dir / "kplx");
        program = (dir / "kplx").string();
        via = {KPLX_EMULATOR, "--report", (dir / "usb.txt").string(), "--no-access", "--"};
        for (auto it = fs::recursive_directory_iterator(udevRoot); it != fs::recursive_directory_iterator(); ++it)
            fs::permissions(it->path(), it->is_directory() ? fs::perms(0755) : fs::perms(0644));
        fs::permissions(udevRoot, fs::perms(0755));
    }

    // "state check" of every line of the JSON's checks, and the whole document.
    std::vector<std::string> states(const Ran &r, json &doc) const
    {
        doc = json::parse(r.out);
        std::vector<std::string> list;
        for (const json &c : doc["checks"])
            list.push_back(c["state"].get<std::string>() + " " + c["check"].get<std::string>());
        return list;
    }

    static std::string saw(const json &doc, const std::string &check)
    {
        for (const json &c : doc["checks"])
            if (c["check"] == check)
                return c["saw"];
        return "";
    }

    fs::path udevRoot;
};

TEST_F(DoctorUsb, HealthyMeterGivesACleanVerdictAndTouchesNoDevice)
{
    installRule();
    Ran r = kplx({"doctor"});
    EXPECT_EQ(0, r.code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\nverdict: nothing blocks a load\n")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("\nwarn ")) << r.out;
    // The test's own folder is never taken for the machine's.
    EXPECT_NE(std::string::npos, r.err.find("KPLX_TEST_ONLY_DOCTOR_ROOT is set: a test's, not this machine's")) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("KP000001 at 1-1 (\"Quorvel KPLX\", driver ftdi_sio): a meter candidate; "
                                            "FT000002 at 1-2 (\"FT232R USB UART\", driver ftdi_sio)"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("ok    latency timer, KP000001 at 1-1: ftdi_sio has 16 ms for /dev/ttyUSB0"))
        << r.out;
    // Not an ioctl on either node: nothing was opened, claimed or detached.
    EXPECT_EQ("KP000001 claims=0 releases=0 controls=0 others=0 driver=ftdi_sio plugged=yes plug-ins=1 cut-short=0", usb("KP000001"));
    EXPECT_EQ("FT000002 claims=0 releases=0 controls=0 others=0 driver=ftdi_sio plugged=yes plug-ins=1 cut-short=0", usb("FT000002"));

    r = kplx({"doctor", "--json"});
    json doc;
    EXPECT_EQ((std::vector<std::string>{"ok kplx", "ok libraries", "ok devices", "ok udev-rule", "ok access",
                                        "ok port-in-use", "ok modemmanager", "ok brltty", "ok latency-timer"}),
              states(r, doc));
    EXPECT_EQ(0, doc["exitCode"]);
}

TEST_F(DoctorUsb, NodeTheUserCannotOpenWithoutTheRule)
{
    asUserWithoutAccess();
    Ran r = kplx({"doctor", "--json"});
    EXPECT_EQ(1, r.code) << r.out << r.err;
    json doc;
    std::vector<std::string> list = states(r, doc);
    EXPECT_EQ("fail udev-rule", list.at(3));
    EXPECT_EQ("fail access", list.at(4));
    // What the kernel told this user, read from the node itself.
    EXPECT_EQ("nobody (groups nogroup) cannot open /dev/bus/usb/001/002 for reading and writing (owner root, group "
              "root, mode 0600); kplx's udev rule is not installed",
              saw(doc, "access"));
    EXPECT_EQ(2, doc["problems"]);
    EXPECT_EQ("claims=0 releases=0 driver=ftdi_sio plugged=yes", usbState("KP000001"));
}

TEST_F(DoctorUsb, RuleInstalledButNotAppliedToTheNodeNeedsUdevTold)
{
    installRule();
    asUserWithoutAccess();
    Ran r = kplx({"doctor"});
    EXPECT_EQ(1, r.code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("ok    udev rule: /etc/udev/rules.d/60-kplx.rules, as this kplx ships it"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("kplx's rule is installed, but udev has not applied it to this node")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("      fix: sudo udevadm control --reload && sudo udevadm trigger")) << r.out;
}

TEST_F(DoctorUsb, TtyHeldByAnotherProgramIsNamedWithItsPid)
{
    installRule();
    const std::string kplxPath = program;
    program = "/bin/bash";
    Ran r = kplx({"-c", "sleep 60 </dev/ttyUSB0 & HOLDER=$!; echo $HOLDER >'" + (dir / "holder.pid").string() + "'; "
                        "until [ \"$(cat /proc/$HOLDER/comm)\" = sleep ]; do sleep 0.01; done; '" + kplxPath +
                        "' doctor; rc=$?; kill $HOLDER; exit $rc"});
    EXPECT_EQ(1, r.code) << r.out << r.err;
    std::string pid = readText(dir / "holder.pid");
    pid = pid.substr(0, pid.find('\n'));
    EXPECT_NE(std::string::npos, r.out.find("FAIL  port in use, KP000001 at 1-1: its serial port /dev/ttyUSB0 is open in "
                                            "sleep (pid " + pid + ")\n      fix: close sleep (pid " + pid +
                                            "), or end it: kill " + pid + "\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\nverdict: 1 problem blocks a load (port in use, KP000001 at 1-1)")) << r.out;
}

}  // namespace
