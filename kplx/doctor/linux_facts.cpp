// Reads sysfs, /dev, /proc and udev's files for kplx doctor, changing and opening nothing.
#include "kplx/doctor/linux_facts.h"
#include "kplx/doctor/roots.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace kplx::doctor {

namespace {

// Gathers LinuxFacts from the running system by reading files only. Every path is prefixed with
// one of the roots (dev, sys, proc, udev), while the paths kept in the facts and messages stay
// unprefixed. gatherLinuxFacts reads the user first, then the FTDI devices with their nodes, ttys
// and udev properties, then the rule files, the udev database folder and last the processes. The
// processes must come after the devices, because gatherProcesses points holder lists into
// facts.devices. Failures are kept as text or flags in the facts rather than stopping the
// gathering.
constexpr unsigned kFtdiVendor = 0x0403;

bool readText(const std::string &path, std::string &text)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    // True only when read ended at end of file. A read error part way through returns false and
    // leaves the partial text in text.
    return n == 0;
}

// A sysfs attribute: the kernel ends each with one newline.
bool readAttribute(const std::string &path, std::string &text)
{
    if (!readText(path, text))
        return false;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return true;
}

bool readNumber(const std::string &path, int base, long &value)
{
    std::string text;
    if (!readAttribute(path, text) || text.empty())
        return false;
    char *end = nullptr;
    value = std::strtol(text.c_str(), &end, base);
    // The number is accepted only when strtol stopped at the end or at a space. For example,
    // idProduct "6001" in base 16 gives 0x6001, while "60z1" fails, though value is still set.
    return *end == '\0' || *end == ' ';
}

// The names in a folder, sorted; `error`: the errno when it could not be read, else 0.
std::vector<std::string> entries(const std::string &dir, int *error = nullptr)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (error != nullptr)
        *error = d == nullptr ? errno : 0;
    if (d == nullptr)
        return names;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    // Sorted so that devices, rules and processes are always gathered in the same order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string baseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string linkTarget(const std::string &path)
{
    char target[4096];
    // One byte is held back, so a target of 4095 bytes or more is cut short. A failed readlink
    // gives an empty string.
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

std::string userName(unsigned uid)
{
    struct passwd *pw = getpwuid(uid);
    // An id with no passwd entry is shown as its number. groupName does the same for groups.
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string groupName(unsigned gid)
{
    struct group *gr = getgrgid(gid);
    return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

UserFacts gatherUser()
{
    UserFacts user;
    user.uid = getuid();
    user.name = userName(user.uid);
    // The set merges the real and effective gids with the supplementary list and drops duplicates.
    // getgroups(0, nullptr) only returns the count.
    std::set<unsigned> gids{getgid(), getegid()};
    int n = getgroups(0, nullptr);
    std::vector<gid_t> list(n > 0 ? static_cast<size_t>(n) : 0);
    // If the count changed between the two calls, the supplementary groups are left out.
    if (n > 0 && getgroups(n, list.data()) == n)
        gids.insert(list.begin(), list.end());
    for (unsigned gid : gids)
        user.groups.push_back(groupName(gid));
    // The group database as it is now: a group added since this login is there, not above.
    if (struct passwd *pw = getpwuid(user.uid)) {
        int count = 64;
        std::vector<gid_t> all(static_cast<size_t>(count));
        // getgrouplist fails when 64 slots are too few and sets count to the number needed, so a
        // second call is made with that size. count is then clamped at zero before the final
        // resize.
        if (getgrouplist(pw->pw_name, pw->pw_gid, all.data(), &count) < 0) {
            all.resize(static_cast<size_t>(count));
            getgrouplist(pw->pw_name, pw->pw_gid, all.data(), &count);
        }
        all.resize(static_cast<size_t>(std::max(count, 0)));
        for (gid_t gid : std::set<gid_t>(all.begin(), all.end()))
            user.groupsInDatabase.push_back(groupName(gid));
    }
    return user;
}

NodeFacts gatherNode(const DoctorRoots &roots, int bus, int address)
{
    NodeFacts node;
    char path[64];
    // The bus and address are written with three digits each, as in bus 1, address 7 giving
    // /dev/bus/usb/001/007. stat reads it under roots.dev.
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", bus, address);
    node.path = path;
    const std::string real = roots.dev + path;
    struct stat st;
    // A missing node leaves exists false and every other field at its default.
    if (stat(real.c_str(), &st) != 0)
        return node;
    node.exists = true;
    node.uid = st.st_uid;
    node.gid = st.st_gid;
    node.owner = userName(st.st_uid);
    node.group = groupName(st.st_gid);
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    node.mode = st.st_mode & 07777;
    // The kernel's own answer for this user, its ACLs (udev's uaccess) included.
    node.canOpen = access(real.c_str(), R_OK | W_OK) == 0;
    return node;
}

// Parses udev's database entry for one device. Only E: lines are properties, so
// E:ID_MM_DEVICE_IGNORE=1 maps ID_MM_DEVICE_IGNORE to "1". found tells whether the file could be
// read, and a file that was not read gives no properties.
std::map<std::string, std::string> udevEntry(const std::string &path, bool &found)
{
    std::map<std::string, std::string> properties;
    std::string text;
    found = readText(path, text);
    size_t at = 0;
    while (found && at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        size_t equals = line.find('=');
        if (line.compare(0, 2, "E:") == 0 && equals != std::string::npos)
            properties[line.substr(2, equals - 2)] = line.substr(equals + 1);
        at = end + 1;
    }
    return properties;
}

UsbDeviceFacts gatherDevice(const DoctorRoots &roots, const std::string &name, const std::string &dir)
{
    UsbDeviceFacts d;
    d.location = name;
    long product = 0, bus = 0, address = 0;
    // A failed read leaves product at 0, which never equals the meter's product id.
    readNumber(dir + "idProduct", 16, product);
    d.productId = static_cast<unsigned>(product);
    // Both numbers are needed for the node path. Without them, bus keeps its default, gatherNode
    // is skipped, and problem says why.
    if (readNumber(dir + "busnum", 10, bus) && readNumber(dir + "devnum", 10, address)) {
        d.bus = static_cast<int>(bus);
        d.address = static_cast<int>(address);
    } else {
        d.problem = "its bus address cannot be read from /sys/bus/usb/devices/" + name;
    }
    // A string the device lacks has no attribute at all.
    for (auto [attribute, value] : {std::make_pair("serial", &d.serial), std::make_pair("product", &d.description)})
        if (!readAttribute(dir + attribute, *value) && access((dir + attribute).c_str(), F_OK) == 0)
            d.problem = "its strings cannot be read from /sys/bus/usb/devices/" + name;

    // A USB serial driver puts its port under the interface (<interface>/ttyUSB0/tty/ttyUSB0).
    for (const std::string &interface : entries(dir)) {
        // Interface folders are named after the device followed by a colon, as in 1-2:1.0 under
        // 1-2. Every other entry is skipped.
        if (interface.compare(0, name.size() + 1, name + ":") != 0)
            continue;
        const std::string idir = dir + interface + "/";
        // The first interface whose driver link resolves decides the driver. An interface with no
        // link gives an empty name, so the next one is tried.
        if (d.driver.empty())
            d.driver = baseName(linkTarget(idir + "driver"));
        for (const std::string &port : entries(idir)) {
            if (!isDirectory(idir + port + "/tty"))
                continue;
            for (const std::string &tty : entries(idir + port + "/tty")) {
                TtyFacts t;
                t.name = tty;
                long latency = 0;
                // latency_timer sits in the port's folder, so every tty under one port gets the
                // same value.
                if (readNumber(idir + port + "/latency_timer", 10, latency))
                    t.latencyMs = static_cast<int>(latency);
                d.ttys.push_back(t);
            }
        }
    }
    if (d.bus >= 0)
        d.node = gatherNode(roots, d.bus, d.address);
    std::string dev;
    // The dev attribute is major:minor, and udev's database names a character device's entry
    // c<major>:<minor>.
    if (readAttribute(dir + "dev", dev) && !dev.empty())
        d.udevProperties = udevEntry(roots.udev + "/run/udev/data/c" + dev, d.inUdevDatabase);
    return d;
}

std::vector<UsbDeviceFacts> gatherDevices(const DoctorRoots &roots, std::string &problem)
{
    std::vector<UsbDeviceFacts> devices;
    const std::string top = roots.sys + "/sys/bus/usb/devices/";
    int error = 0;
    const std::vector<std::string> names = entries(top, &error);
    // Not an empty bus: kplx load cannot list the devices either.
    if (error != 0)
        problem = std::string("cannot read /sys/bus/usb/devices: ") + std::strerror(error);
    for (const std::string &name : names) {
        // Devices only: not the root hubs ("usb1") nor interfaces ("1-2:1.0").
        if (name.find(':') != std::string::npos || name.compare(0, 3, "usb") == 0)
            continue;
        long vendor = 0;
        // Only FTDI's vendor id is kept. A device whose idVendor cannot be read is dropped.
        if (!readNumber(top + name + "/idVendor", 16, vendor) || static_cast<unsigned>(vendor) != kFtdiVendor)
            continue;
        devices.push_back(gatherDevice(roots, name, top + name + "/"));
    }
    // A stable sort by bus, then address. Devices whose address could not be read share the
    // default pair and stay in sysfs name order.
    std::stable_sort(devices.begin(), devices.end(), [](const UsbDeviceFacts &a, const UsbDeviceFacts &b) {
        return std::make_pair(a.bus, a.address) < std::make_pair(b.bus, b.address);
    });
    return devices;
}

std::vector<RuleFile> gatherRules(const DoctorRoots &roots)
{
    std::vector<RuleFile> rules;
    std::set<std::string> seen;
    for (const std::string &folder : udevRuleFolders()) {
        for (const std::string &name : entries(roots.udev + folder)) {
            // Only .rules files count. The first folder in udevRuleFolders that holds a name wins,
            // and a later file with the same name is skipped.
            if (name.size() < 6 || name.compare(name.size() - 6, 6, ".rules") != 0 || !seen.insert(name).second)
                continue;
            RuleFile r;
            r.name = name;
            r.path = folder + "/" + name;
            const std::string real = roots.udev + r.path;
            struct stat st;
            // A link to /dev/null, an empty file or an unreadable file is counted as masked.
            if (lstat(real.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && linkTarget(real) == "/dev/null")
                r.masked = true;
            else if (!readText(real, r.text) || r.text.empty())
                r.masked = true;
            rules.push_back(r);
        }
    }
    return rules;
}

// The same device by its number, or the same file by its inode (a node reached through a
// link, or a path umockdev maps to another file, may differ in one only).
bool sameFile(const struct stat &a, const struct stat &b)
{
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev)
        return true;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One pass over the processes: ModemManager and brltty by name, and every holder of a
// device's node or tty, as far as this user may look (root sees every process).
void gatherProcesses(const DoctorRoots &roots, LinuxFacts &facts)
{
    // Each target pairs a node's or tty's stat with the holder list to fill. The pointers stay
    // valid because facts.devices is not resized during the pass.
    struct Target {
        struct stat st;
        std::vector<Process> *holders;
    };
    std::vector<Target> targets;
    for (UsbDeviceFacts &d : facts.devices) {
        struct stat st;
        if (d.node.exists && stat((roots.dev + d.node.path).c_str(), &st) == 0)
            targets.push_back(Target{st, &d.node.holders});
        for (TtyFacts &t : d.ttys)
            if (stat((roots.dev + "/dev/" + t.name).c_str(), &st) == 0)
                targets.push_back(Target{st, &t.holders});
    }
    const std::string top = roots.proc + "/proc/";
    // The doctor's own pid is skipped only with the real /proc. Under another root, self is 0,
    // which no process has.
    const pid_t self = roots.proc.empty() ? getpid() : 0;
    for (const std::string &entry : entries(top)) {
        // Only numeric entries are processes.
        if (entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        Process p;
        p.pid = std::atoi(entry.c_str());
        if (p.pid == self || !readAttribute(top + entry + "/comm", p.name))
            continue;
        if (p.name == "ModemManager")
            facts.modemManager.push_back(p);
        if (p.name == "brltty")
            facts.brltty.push_back(p);
        // With no node or tty to match, the fd folders are not read, and everyProcessSeen keeps
        // its default.
        if (targets.empty())
            continue;
        int error = 0;
        const std::string fds = top + entry + "/fd/";
        std::vector<std::string> open = entries(fds, &error);
        // Only an fd folder this user may not list marks the view as partial. Other errors, such
        // as a process that exited meanwhile, do not.
        if (error == EACCES || error == EPERM)
            facts.everyProcessSeen = false;
        // noted stops a process with several fds on one file from being added twice to the same
        // holder list.
        std::set<std::vector<Process> *> noted;
        for (const std::string &fd : open) {
            struct stat st;
            if (stat((fds + fd).c_str(), &st) != 0)
                continue;
            for (const Target &t : targets)
                if (sameFile(t.st, st) && noted.insert(t.holders).second)
                    t.holders->push_back(p);
        }
    }
}

}  // namespace

LinuxFacts gatherLinuxFacts(const DoctorRoots &roots)
{
    LinuxFacts facts;
    facts.user = gatherUser();
    facts.devices = gatherDevices(roots, facts.usbProblem);
    facts.ruleDirs = udevRuleFolders();
    facts.rules = gatherRules(roots);
    // Only whether the folder exists is recorded; the per-device entries were read in
    // gatherDevice.
    facts.udevDatabase = isDirectory(roots.udev + "/run/udev/data");
    // This must come after gatherDevices, since its targets point into facts.devices.
    gatherProcesses(roots, facts);
    return facts;
}

}  // namespace kplx::doctor
