// kplx doctor's Linux checks: the facts judged, one verdict per question or per candidate.
#include "kplx/doctor/linux_checks.h"

#include "core/identity.h"
#include "kplx/common/device_text.h"
#include "kplx/doctor/program.h"
#include "kplx/doctor/roots.h"
#include "kplx/doctor/udev_rules.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace kplx::doctor {

namespace {

// Turns the gathered LinuxFacts into verdicts, judging each without reading the system again.
// linuxChecks runs the checks in a fixed order. The system-wide checks return one Verdict each,
// while checkAccess, checkPortInUse and checkLatencyTimer go through perCandidate, which stamps
// every verdict with its check name and device. The udev-rule, access and ModemManager checks each
// rebuild a KplxRule from the facts, so they agree on which rule file is in effect, whether it is
// masked and whether it matches the shipped text. Fixes are shell commands built from the
// constants here, with the program's path quoted by shellWord.
constexpr unsigned kMeterBridge = 0x6001;
// These two are joined with && into fixes. The trigger's change action makes udev run its rules
// again on bridges already plugged in with this vendor and product id, so a new or changed rule
// reaches their nodes without replugging.
const std::string kReload = "sudo udevadm control --reload";
const std::string kTrigger = "sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=0403 "
                             "--attr-match=idProduct=6001 --action=change";
// perCandidate gives this as its single ok verdict when no candidate is plugged in, so each
// per-device check still shows one line.
const std::string kNoCandidate = "no meter candidate is plugged in (checked when one is)";

// A path as one word for the shell, in single quotes where it has anything but plain
// characters: a space splits it, and $( ), ; or ` would run a command of the path's own.
std::string shellWord(const std::string &path)
{
    // Characters the shell takes literally inside a word. Any other character, or an empty path,
    // makes the path quoted.
    static const char plain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
    if (!path.empty() && path.find_first_not_of(plain) == std::string::npos)
        return path;
    // Inside single quotes only the quote itself is special, so each ' becomes '\'' (close,
    // escaped quote, reopen). For example, the path my dir's comes out as 'my dir'\''s'.
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string processes(const std::vector<Process> &list)
{
    std::vector<std::string> parts;
    for (const Process &p : list)
        parts.push_back(shownText(p.name) + " (pid " + std::to_string(p.pid) + ")");
    return joined(parts);
}

std::string pids(const std::vector<Process> &list)
{
    std::vector<std::string> parts;
    for (const Process &p : list)
        parts.push_back(std::to_string(p.pid));
    // Space-separated so that the list can follow kill directly, as in kill 412 980.
    return joined(parts, " ");
}

std::string deviceName(const UsbDeviceFacts &d)
{
    // A device with no serial is named by its sysfs location alone, as in "the device at 1-2".
    // With a serial it reads "A12 at 1-2".
    return d.serial.empty() ? "the device at " + d.location : shownText(d.serial) + " at " + d.location;
}

bool contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::vector<const UsbDeviceFacts *> candidates(const LinuxFacts &f)
{
    // These are pointers into f.devices, so they are valid only while f lives and its devices
    // vector is unchanged.
    std::vector<const UsbDeviceFacts *> list;
    for (const UsbDeviceFacts &d : f.devices)
        if (isMeterCandidate(d))
            list.push_back(&d);
    return list;
}

// One verdict per candidate, or one saying there is none to check.
std::vector<Verdict> perCandidate(const LinuxFacts &f, const std::string &check,
                                  const std::function<Verdict(const UsbDeviceFacts &)> &judge)
{
    std::vector<Verdict> verdicts;
    for (const UsbDeviceFacts *d : candidates(f)) {
        // The check and device fields that judge sets are overwritten here, which is why the
        // lambdas pass an empty check name to verdict.
        Verdict v = judge(*d);
        v.check = check;
        v.device = deviceName(*d);
        verdicts.push_back(v);
    }
    // With no candidate the verdict is ok, not a warning: checkDevices is the check that warns
    // when no meter is plugged in.
    if (verdicts.empty())
        verdicts.push_back(verdict(check, State::ok, kNoCandidate));
    return verdicts;
}

// What the checks need to know about kplx's rule: the file in effect, any file masking it, whether
// it matches the shipped text, the GROUP it assigns, and the quoted command that prints the
// shipped rule.
struct KplxRule {
    const RuleFile *file = nullptr;   // in effect
    const RuleFile *mask = nullptr;   // masking it
    // True only when a file is in effect and its rule lines, as ruleLines splits them, equal those
    // of the shipped rule.
    bool asShipped = false;
    std::string group;                // the group it gives the meters' nodes
    std::string kplx;                 // the command that prints the rule shipped
};

KplxRule kplxRule(const LinuxFacts &f)
{
    KplxRule r;
    // gatherRules keeps one file per name, so with its facts at most one entry matches. A masked
    // entry fills mask and any other fills file, never both.
    for (const RuleFile &file : f.rules)
        if (file.name == kRuleName)
            (file.masked ? r.mask : r.file) = &file;
    r.asShipped = r.file != nullptr && ruleLines(r.file->text) == ruleLines(f.shippedRule);
    // With no rule in effect the group is taken from the shipped rule, so messages and fixes can
    // still name the group the rule would give.
    r.group = assignedValue(r.file != nullptr ? r.file->text : f.shippedRule, "GROUP");
    // The program's own command, quoted, so that a fix runs this very kplx to print the rule it
    // ships.
    r.kplx = shellWord(f.program.command);
    return r;
}

// The rule this kplx ships, put where the administrator's rules go (overriding any older copy
// of the package's), then read again and applied to the bridges already plugged in.
std::string installRule(const KplxRule &r)
{
    const std::string local = std::string(kLocalRuleFolder) + "/" + kRuleName;
    // A mask at the very path the rule goes to is removed first, since tee would otherwise write
    // through a link to /dev/null and the rule would be lost.
    const std::string unmask = r.mask != nullptr && r.mask->path == local ? "sudo rm " + local + " && " : "";
    // The rule is written through sudo tee because a shell redirect would open the file with the
    // user's rights, not root's.
    return unmask + r.kplx + " doctor --udev-rule | sudo tee " + local + " >/dev/null && " + kReload + " && " + kTrigger;
}

std::string ruleMissing(const KplxRule &r, const LinuxFacts &f)
{
    // A mask is reported in place of a missing file, since the rule file then exists but udev
    // reads nothing from it.
    if (r.mask != nullptr)
        return "kplx's udev rule is masked by " + r.mask->path + " (a link to /dev/null or an empty file)";
    return std::string("kplx's udev rule (") + kRuleName + ") is in none of udev's folders (" + joined(f.ruleDirs) + ")";
}

// A group added to the user's account reaches a process only through a new login.
std::string joinGroup(const UserFacts &user, const std::string &group)
{
    // groupsInDatabase comes from the group database as it is now, while user.groups is this
    // process's. A group in the first but not the second means usermod already ran and only a new
    // login is missing.
    if (contains(user.groupsInDatabase, group))
        return "log out and in again (" + user.name + " was added to " + group +
               " after this session began), or for this shell only: newgrp " + group;
    return "sudo usermod -aG " + group + " " + user.name + ", then log out and in again";
}

std::string nodeDetails(const NodeFacts &n)
{
    char mode[8];
    // The permission bits as four octal digits, as in 0660. The facts keep only the bits under
    // 07777, so at most four digits plus the terminator go into the eight bytes.
    std::snprintf(mode, sizeof mode, "%04o", n.mode);
    return "owner " + n.owner + ", group " + n.group + ", mode " + mode;
}

}  // namespace

bool isMeterCandidate(const UsbDeviceFacts &d)
{
    // A device whose bus address or strings could not be read stays a candidate, so an unreadable
    // meter is still checked rather than passed over as some other bridge.
    return d.productId == kMeterBridge && (!d.problem.empty() || d.description == core::kMeterDescription);
}

// libftdi1 1.5 added the detach mode that hands the bridge back to ftdi_sio after the load;
// an older library takes the mode for "leave the driver bound", and then cannot claim the
// bridge while ftdi_sio has it.
Verdict checkLibraries(const LinuxFacts &f)
{
    const std::string saw = "libftdi1 " + f.libftdiVersion + ", libusb " + f.libusbVersion;
    // The versions are compared as (major, minor) pairs, so 1.4 and 0.9 fail while 1.5 and 2.0
    // pass.
    if (std::make_pair(f.libftdiMajor, f.libftdiMinor) < std::make_pair(1, 5))
        return verdict("libraries", State::fail,
                       saw + ": libftdi1 before 1.5 does not detach ftdi_sio as kplx asks it to, so a meter whose "
                             "serial port driver is bound cannot be claimed",
                       "install libftdi1 1.5 or later (Debian 11 and later have it: sudo apt install libftdi1-2)");
    return verdict("libraries", State::ok, saw);
}

Verdict checkDevices(const LinuxFacts &f)
{
    const std::string plugIn = std::string("plug the meter in (its USB description reads \"") + core::kMeterDescription +
                               "\") and run kplx doctor again";
    // A failure to list sysfs is judged first: in that case an empty device list says nothing
    // about what is plugged in.
    if (!f.usbProblem.empty())
        return verdict("devices", State::fail, f.usbProblem + ": no device can be listed, so no meter can be found",
                       "kplx needs sysfs mounted at /sys and readable (sudo mount -t sysfs sysfs /sys); in a "
                       "container, give it the host's /sys");
    if (f.devices.empty())
        return verdict("devices", State::warn, "no FTDI device is plugged in", plugIn);
    std::vector<std::string> parts;
    size_t count = 0;
    for (const UsbDeviceFacts &d : f.devices) {
        std::string part = deviceName(d) + " (";
        if (!d.problem.empty())
            part += "cannot tell what it is: " + d.problem;
        else
            part += "\"" + shownText(d.description) + "\"";
        // FTDI devices with another product id are still listed, with their id formatted as
        // 0403:xxxx (for example 0x6010 gives 0403:6010), but isMeterCandidate never accepts them.
        if (d.productId != kMeterBridge) {
            char id[16];
            std::snprintf(id, sizeof id, "0403:%04x", d.productId);
            part += std::string(", ") + id + ", not a bridge kplx loads through";
        }
        part += ", driver " + (d.driver.empty() ? std::string("none") : d.driver) + ")";
        if (isMeterCandidate(d)) {
            part += ": a meter candidate";
            ++count;
        }
        parts.push_back(part);
    }
    const std::string saw = joined(parts, "; ");
    // This is a warning, not a failure: FTDI devices are present, but none has the meter's product
    // id together with its description or a problem.
    if (count == 0)
        return verdict("devices", State::warn, saw + "; none is a meter candidate", plugIn);
    return verdict("devices", State::ok, saw);
}

Verdict checkUdevRule(const LinuxFacts &f)
{
    const KplxRule r = kplxRule(f);
    std::vector<const UsbDeviceFacts *> cands = candidates(f);
    // If any candidate's node already opens, some other rule or ACL grants this user access. That
    // changes how a missing kplx rule is judged.
    const bool someOpens = std::any_of(cands.begin(), cands.end(), [](const UsbDeviceFacts *d) { return d->node.canOpen; });
    // Without kplx's rule, root and a user who can already open a node get a warning, because only
    // ModemManager's exclusion is missing. Every other user gets a failure.
    if (r.file == nullptr) {
        const std::string saw = ruleMissing(r, f);
        if (f.user.root())
            return verdict("udev-rule", State::warn,
                           saw + ": root opens every node, but no other user can, and ModemManager is not told to "
                                 "leave the meters alone",
                           installRule(r));
        if (someOpens)
            return verdict("udev-rule", State::warn,
                           saw + ": another rule lets this user open the meters, but ModemManager is not told to "
                                 "leave them alone",
                           installRule(r));
        return verdict("udev-rule", State::fail, saw + ": only root can open a meter's node", installRule(r));
    }
    // A rule that differs from the shipped one is only a warning here. checkAccess turns it into a
    // failure only for a node this user cannot open.
    if (!r.asShipped)
        return verdict("udev-rule", State::warn, r.file->path + " differs from the rule this kplx ships", installRule(r));
    const std::string saw = r.file->path + ", as this kplx ships it (group " + r.group +
                            ", and the user at the machine through uaccess)";
    // Group membership is judged here only when no candidate is plugged in; with one plugged in,
    // checkAccess judges from the node itself. A user outside the group may still open a meter
    // through uaccess from a local desktop session.
    if (!f.user.root() && cands.empty() && !contains(f.user.groups, r.group))
        return verdict("udev-rule", State::warn,
                       saw + "; " + f.user.name + " is not in the group " + r.group +
                           ", so a meter will open only from a desktop session at this machine",
                       joinGroup(f.user, r.group));
    return verdict("udev-rule", State::ok, saw);
}

std::vector<Verdict> checkAccess(const LinuxFacts &f)
{
    const KplxRule r = kplxRule(f);
    const std::string replug = "unplug the meter and plug it in again";
    return perCandidate(f, "access", [&](const UsbDeviceFacts &d) {
        const NodeFacts &n = d.node;
        // A negative bus means gatherDevice could not read busnum or devnum, so the device's
        // problem text is given as the reason.
        if (d.bus < 0)
            return verdict("", State::fail, d.problem, replug);
        // From here on, causes are tried from most basic to least: the node is missing, it opens,
        // the rule is missing, the rule is altered, the rule was not applied, the user is not in
        // the group, and last the mode.
        if (!n.exists)
            return verdict("", State::fail, "its node " + n.path + " does not exist",
                           replug + "; if the node is still missing, start udev: sudo systemctl start systemd-udevd");
        if (n.canOpen)
            return verdict("", State::ok, n.path + " opens for reading and writing (" + nodeDetails(n) + ")");
        const std::string saw = f.user.name + " (groups " + joined(f.user.groups) + ") cannot open " + n.path +
                                " for reading and writing (" + nodeDetails(n) + "); ";
        if (r.file == nullptr)
            return verdict("", State::fail,
                           saw + (r.mask != nullptr ? "kplx's udev rule is masked" : "kplx's udev rule is not installed"),
                           installRule(r));
        if (!r.asShipped)
            return verdict("", State::fail, saw + "the rule in effect, " + r.file->path + ", is not the one this kplx ships",
                           installRule(r));
        // The node's group differing from the rule's GROUP means udev has not run the rule on this
        // node, so the fix is a reload and trigger, not a group change.
        if (n.group != r.group)
            return verdict("", State::fail,
                           saw + "kplx's rule is installed, but udev has not applied it to this node (it was "
                                 "installed or changed after the meter was plugged in, or udev was not told)",
                           kReload + " && " + kTrigger + " (or " + replug + ")");
        if (!contains(f.user.groups, r.group))
            return verdict("", State::fail,
                           saw + f.user.name + " is not in the group " + r.group +
                               ", and the node gives nothing to this session (uaccess: only a desktop session at "
                               "this machine gets it)",
                           joinGroup(f.user, r.group));
        // Reached when the node's group matches and the user is in it but the node still does not
        // open, so only the mode bits are left to blame.
        return verdict("", State::fail, saw + "its mode lets the group " + r.group + " neither read nor write it",
                       kReload + " && " + kTrigger + " (or " + replug + ")");
    });
}

std::vector<Verdict> checkPortInUse(const LinuxFacts &f)
{
    return perCandidate(f, "port-in-use", [&](const UsbDeviceFacts &d) {
        std::vector<std::string> held;
        std::vector<Process> holders;
        // The holders of every tty and of the libusb claim are collected together, so that one fix
        // can name and kill them all.
        for (const TtyFacts &t : d.ttys) {
            if (t.holders.empty())
                continue;
            held.push_back("its serial port /dev/" + t.name + " is open in " + processes(t.holders));
            holders.insert(holders.end(), t.holders.begin(), t.holders.end());
        }
        if (d.driver == "usbfs") {
            // A program claimed the interface through libusb: the kernel shows usbfs as its driver.
            held.push_back("another program has claimed it through libusb" +
                           (d.node.holders.empty() ? std::string() : ": " + processes(d.node.holders)));
            holders.insert(holders.end(), d.node.holders.begin(), d.node.holders.end());
        }
        if (!held.empty()) {
            // holders is empty only when usbfs is the driver and no process was seen holding the
            // node, for example one whose fds this user cannot list. The fix then names no pid.
            const std::string fix = holders.empty() ? "close the program that uses it (another kplx, or a tool that talks "
                                                      "to FTDI bridges through libusb), then run kplx doctor again"
                                                    : "close " + processes(holders) + ", or end it: kill " + pids(holders);
            return verdict("", State::fail, joined(held, "; "), fix);
        }
        // With no serial port nothing can hold one. The message names the bound driver, or says
        // that none is bound.
        if (d.ttys.empty())
            return verdict("", State::ok, "no serial port: " +
                                              (d.driver.empty() ? std::string("no driver is bound") : "driver " + d.driver));
        std::vector<std::string> names;
        for (const TtyFacts &t : d.ttys)
            names.push_back("/dev/" + t.name);
        // When some process's fd folder could not be listed, the claim is limited to the processes
        // this user can see.
        return verdict("", State::ok, joined(names) + " is open in no other program" +
                                          (f.everyProcessSeen ? "" : " this user can see (root sees every process)"));
    });
}

Verdict checkModemManager(const LinuxFacts &f)
{
    // When ModemManager is not running, the result is ok whatever the rule says.
    if (f.modemManager.empty())
        return verdict("modemmanager", State::ok, "not running");
    const KplxRule r = kplxRule(f);
    const std::string running = "running (pid " + pids(f.modemManager) + ")";
    // With the shipped rule installed, a reload and trigger are enough to mark the devices.
    // Otherwise the fix installs the rule first, and that command ends with the same reload and
    // trigger.
    const std::string fix = r.asShipped ? kReload + " && " + kTrigger : installRule(r);
    std::vector<const UsbDeviceFacts *> cands = candidates(f);
    // With no candidate plugged in, only the rule can tell whether a meter plugged in later would
    // be ignored.
    if (cands.empty()) {
        if (r.asShipped)
            return verdict("modemmanager", State::ok, running + "; kplx's udev rule tells it to leave the meters alone");
        return verdict("modemmanager", State::warn,
                       running + "; without kplx's udev rule it may probe a meter with AT commands as it is plugged "
                                 "in, and hold its serial port while it does",
                       fix);
    }
    // Without udev's database the candidates' properties are empty and would read as unmarked, so
    // the warning names no device.
    if (!f.udevDatabase)
        return verdict("modemmanager", State::warn,
                       running + ", and udev's database (/run/udev/data) is not there to tell whether it leaves the "
                                 "meters alone",
                       fix);
    std::vector<std::string> probed;
    for (const UsbDeviceFacts *d : cands) {
        auto it = d->udevProperties.find("ID_MM_DEVICE_IGNORE");
        // A candidate counts as marked only when ID_MM_DEVICE_IGNORE is exactly "1". A missing
        // property or any other value counts as not marked.
        if (it == d->udevProperties.end() || it->second != "1")
            probed.push_back(deviceName(*d));
    }
    if (!probed.empty())
        return verdict("modemmanager", State::warn,
                       running + " and may probe " + joined(probed) +
                           " with AT commands, holding the serial port while it does: udev has not marked " +
                           (probed.size() == 1 ? "it" : "them") + " ID_MM_DEVICE_IGNORE",
                       fix);
    return verdict("modemmanager", State::ok, running + "; udev has marked the meters ID_MM_DEVICE_IGNORE, so it leaves "
                                                        "them alone");
}

// brltty's rules start it for the USB ids of braille displays, some of which are plain FTDI
// bridges; started, it claims the bridge through libusb, away from ftdi_sio and from kplx.
Verdict checkBrltty(const LinuxFacts &f)
{
    std::vector<const RuleFile *> theirs, applying;
    for (const RuleFile &r : f.rules) {
        // A rule file counts as brltty's when its name or its text mentions brltty. Masked files
        // are skipped, since udev reads nothing from them.
        if (r.masked || (r.name.find("brltty") == std::string::npos && r.text.find("brltty") == std::string::npos))
            continue;
        theirs.push_back(&r);
        std::vector<std::string> lines = ruleLines(r.text);
        // Among those files, only the ones with a line that appliesToFt232r accepts lead to a
        // failure.
        if (std::any_of(lines.begin(), lines.end(), appliesToFt232r))
            applying.push_back(&r);
    }
    const std::string running = f.brltty.empty() ? "" : "; it is running (pid " + pids(f.brltty) + ")";
    if (!applying.empty()) {
        std::vector<std::string> paths, masks;
        for (const RuleFile *r : applying) {
            paths.push_back(r->path);
            // Each mask is a link to /dev/null under the same name in the local folder, which is
            // the form gatherRules treats as masked. shellWord quotes the path for the shell.
            masks.push_back("sudo ln -s /dev/null " + shellWord(std::string(kLocalRuleFolder) + "/" + r->name));
        }
        return verdict("brltty", State::fail,
                       "brltty's udev rules (" + joined(paths) +
                           ") start it for FTDI's FT232R bridges (0403:6001), and it takes them from ftdi_sio and "
                           "from kplx" + running,
                       "if no braille display is used here: sudo apt remove brltty; otherwise mask the rules: " +
                           joined(masks, " && ") + " && " + kReload + "; then unplug the meter and plug it in again");
    }
    // brltty running with no rule that covers these bridges is a warning, not a failure.
    if (!f.brltty.empty())
        return verdict("brltty", State::warn,
                       "running (pid " + pids(f.brltty) + "), and it may take an FTDI bridge it finds for a "
                       "braille display",
                       "if no braille display is used here: sudo apt remove brltty");
    if (theirs.empty())
        return verdict("brltty", State::ok, "no udev rule of its, and not running");
    return verdict("brltty", State::ok, "its udev rules do not apply to FTDI's FT232R bridges, and it is not running");
}

std::vector<Verdict> checkLatencyTimer(const LinuxFacts &f)
{
    return perCandidate(f, "latency-timer", [](const UsbDeviceFacts &d) {
        // The first tty with a known latency gives the answer. A negative latencyMs means
        // gatherDevice could not read the port's latency_timer.
        for (const TtyFacts &t : d.ttys)
            if (t.latencyMs >= 0)
                return verdict("", State::ok,
                               "ftdi_sio has " + std::to_string(t.latencyMs) + " ms for /dev/" + t.name +
                                   "; kplx sets its own for a load (2 ms unless --latency says otherwise) and puts "
                                   "back the value it found");
        return verdict("", State::ok, "not known: ftdi_sio has no latency timer for it (kplx sets its own for a load)");
    });
}

std::vector<Verdict> linuxChecks(const LinuxFacts &f)
{
    // The braced list fixes both the order in which these four checks run and the order in which
    // their verdicts are shown.
    std::vector<Verdict> all{checkProgram(f.program), checkLibraries(f), checkDevices(f), checkUdevRule(f)};
    // Both functions have the same signature, so the loop holds them as plain function pointers
    // and appends every verdict each one returns.
    for (auto each : {checkAccess, checkPortInUse}) {
        std::vector<Verdict> v = each(f);
        all.insert(all.end(), v.begin(), v.end());
    }
    all.push_back(checkModemManager(f));
    all.push_back(checkBrltty(f));
    std::vector<Verdict> latency = checkLatencyTimer(f);
    all.insert(all.end(), latency.begin(), latency.end());
    return all;
}

}  // namespace kplx::doctor
