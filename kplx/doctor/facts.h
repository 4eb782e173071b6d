// What kplx doctor finds on the machine, as plain values: gathered once, then judged by the
// checks, which are pure functions of these.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kplx::doctor {

struct ProgramFacts {
    std::string version;   // kplx's own
    std::string build;     // build type, compiler, architecture
    std::string command = "kplx";   // how a fix runs it: its path where PATH does not find it
};

struct Process {
    int pid = 0;
    std::string name;      // /proc/PID/comm
};

// ---------------------------------------------------------------- Linux

struct NodeFacts {
    std::string path;              // /dev/bus/usb/BBB/DDD
    bool exists = false;
    unsigned uid = 0, gid = 0;
    std::string owner, group;      // their names where the system has them, else the numbers
    unsigned mode = 0;             // permission bits
    bool canOpen = false;          // for reading and writing, by this user
    std::vector<Process> holders;  // other processes that have it open
};

struct TtyFacts {
    std::string name;              // ttyUSB0
    std::vector<Process> holders;  // other processes that have /dev/<name> open
    int latencyMs = -1;            // ftdi_sio's latency_timer in sysfs (-1: none there)
};

// An FTDI device (vendor 0403) as sysfs and udev's database tell of it.
struct UsbDeviceFacts {
    std::string location;          // its sysfs name: 1-2.3
    unsigned productId = 0;
    std::string serial, description;   // as the device has them
    std::string problem;           // why its strings or bus address could not be read
    int bus = -1, address = -1;
    std::string driver;            // bound to its interface ("" none): ftdi_sio, usbfs, ...
    NodeFacts node;
    std::vector<TtyFacts> ttys;
    bool inUdevDatabase = false;
    std::map<std::string, std::string> udevProperties;
};

// A rule file in effect: for each name, the one from udev's first folder that has it.
struct RuleFile {
    std::string name;              // 60-kplx.rules
    std::string path;              // where it is read from
    bool masked = false;           // a link to /dev/null or an empty file: no rule of that name
    std::string text;
};

struct UserFacts {
    unsigned uid = 0;
    std::string name;
    std::vector<std::string> groups;            // this process's groups
    std::vector<std::string> groupsInDatabase;  // the user's groups as the group database has them now
    bool root() const { return uid == 0; }
};

struct LinuxFacts {
    ProgramFacts program;
    std::string libftdiVersion;    // as the library tells it at run time
    int libftdiMajor = 0, libftdiMinor = 0;
    std::string libusbVersion;
    UserFacts user;
    std::vector<UsbDeviceFacts> devices;   // in bus and address order
    std::string usbProblem;                // why /sys/bus/usb/devices cannot be read ("" when it can)
    std::vector<std::string> ruleDirs;     // udev's rule folders, first first
    std::vector<RuleFile> rules;           // every rule file in effect, by name
    std::string shippedRule;               // the rule this kplx ships
    bool udevDatabase = false;             // udev's database (/run/udev/data) was there
    std::vector<Process> modemManager;     // its processes
    std::vector<Process> brltty;
    bool everyProcessSeen = true;          // every process's open files could be looked at
};

// ---------------------------------------------------------------- D2XX (Windows)

struct D2xxDevice {
    int index = 0;
    unsigned flags = 0;            // FT_GetDeviceInfoDetail's: bit 0 open
    unsigned locationId = 0;
    std::string serial, description;
    bool held = false;             // open in another program: the library tells nothing of it
    bool candidate = false;        // its description is the meter's
    std::string openProblem;       // a candidate that could not be opened: why ("" when it opened)
    bool driverVersionKnown = false;
    unsigned driverVersion = 0;    // FT_GetDriverVersion's 0x00MMmmbb
};

struct ComPort {
    std::string device;            // the kernel's name: \Device\VCP0 is FTDI's virtual COM port
    std::string name;              // COM3
};

struct D2xxFacts {
    ProgramFacts program;
    std::string library;           // where the library was loaded from ("" when it was not)
    std::string libraryProblem;    // why it was not
    bool libraryVersionKnown = false;
    unsigned libraryVersion = 0;   // FT_GetLibraryVersion's 0x00MMmmbb
    bool latencyFunctions = false; // FT_SetLatencyTimer and FT_GetLatencyTimer
    bool deviceList = false;       // FT_CreateDeviceInfoList and FT_GetDeviceInfoDetail
    bool driverVersionFunction = false;
    std::string listProblem;       // the devices could not be listed: why
    std::vector<D2xxDevice> devices;
    bool comPortsKnown = false;
    std::vector<ComPort> comPorts;
};

}  // namespace kplx::doctor
