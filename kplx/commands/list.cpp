// kplx list [--json]: every attached FTDI device, whether it is a meter, and each meter's version
// as the utility asks for it.
#include "kplx/commands/command.h"
#include "kplx/commands/help_format.h"
#include "kplx/common/device_text.h"
#include "kplx/common/exit_codes.h"
#include "kplx/output/console.h"
#include "kplx/output/report_json.h"
#include "kplx/platform/interrupt.h"
#include "kplx/session/selection.h"
#include "kplx/session/version_query.h"
#include "kplx/link/link.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kplx {

namespace {

// One row of the table, its columns `lw`, `sw` and `dw` wide.
std::string row(const char *index, int lw, const char *location, int sw, const char *serial, int dw,
                const char *description, const char *meter, const char *version)
{
    std::vector<char> text(static_cast<size_t>(lw + sw + dw) + std::strlen(index) + std::strlen(location) +
                           std::strlen(serial) + std::strlen(description) + std::strlen(meter) + std::strlen(version) + 32);
    std::snprintf(text.data(), text.size(), "%-5s  %-*s  %-*s  %-*s  %-5s  %s", index, lw, location, sw, serial, dw,
                  description, meter, version);
    return text.data();
}

void printTable(const std::vector<ListedDevice> &devices)
{
    if (devices.empty()) {
        console::say("no FTDI device attached");
        return;
    }
    size_t locationWidth = 8, serialWidth = 6, descriptionWidth = 11;
    for (const ListedDevice &d : devices) {
        locationWidth = std::max(locationWidth, d.location.size());
        serialWidth = std::max(serialWidth, d.serial.size());
        descriptionWidth = std::max(descriptionWidth, d.description.size());
    }
    const int lw = static_cast<int>(locationWidth), sw = static_cast<int>(serialWidth),
              dw = static_cast<int>(descriptionWidth);
    console::say(row("index", lw, "location", sw, "serial", dw, "description", "meter", "version"));
    for (const ListedDevice &d : devices)
        console::say(row(std::to_string(d.index).c_str(), lw, d.location.empty() ? "-" : d.location.c_str(), sw,
                         d.serial.empty() ? "-" : d.serial.c_str(), dw, d.description.c_str(),
                         !d.checked ? "?" : d.meter ? "yes" : "no", d.hasVersion ? d.version.c_str() : "-"));
}

// Cloned bridges share a serial number: -s cannot choose one of them, -p can. Said on stderr,
// after the list; the exit code stays what it was.
void warnShared(const std::vector<ListedDevice> &devices)
{
    std::map<std::string, std::vector<std::string>> places;
    for (const ListedDevice &d : devices)
        if (!d.serial.empty())
            places[d.serial].push_back(d.location.empty() ? "#" + std::to_string(d.index) : d.location);
    for (const auto &[serial, at] : places) {
        if (at.size() < 2)
            continue;
        std::string list;
        for (const std::string &p : at)
            list += (list.empty() ? "" : ", ") + p;
        console::complain("serial number " + serial + " is on " + std::to_string(at.size()) + " devices (" + list +
                          "): -s cannot choose one of them; choose by port with -p");
    }
}

// Every device is listed from what the system tells without opening it; only a candidate is
// opened and checked, and a meter asked for its version. A candidate that cannot be checked
// makes the exit code non-zero.
int runList(bool json)
{
    std::string error;
    std::unique_ptr<link::Backend> backend = link::openBackend(error);
    std::vector<link::DeviceInfo> infos;
    if (backend && backend->enumerate(infos) != link::Status::ok)
        error = "cannot list the devices: " + backend->detail();
    if (!error.empty()) {
        console::complain(error);
        return kExitPort;
    }

    int exitCode = kExitOk;
    std::vector<ListedDevice> devices;
    for (const link::DeviceInfo &info : infos) {
        // Between devices, each closed by now: a partial list would pass for the whole one.
        if (platform::interrupted()) {
            console::complain("interrupted after " + std::to_string(devices.size()) + " of " +
                              std::to_string(infos.size()) + " devices; nothing listed");
            return kExitInterrupted;
        }
        ListedDevice d;
        int failure = kExitPort;   // what an unchecked candidate makes of the exit code
        d.index = info.index;
        d.location = shownText(info.location);
        d.serial = shownText(info.serial);
        d.description = shownText(info.description);
        if (!isCandidate(info)) {
            d.checked = true;   // its descriptors say it is not a meter
        } else if (!info.problem.empty()) {
            d.problem = "cannot tell whether it is a meter: " + info.problem;
        } else {
            std::unique_ptr<link::MeterLink> link;
            MeterReport refusal;
            Verdict verdict = openMeter(*backend, info, link, refusal);
            d.checked = verdict != Verdict::unchecked;
            d.meter = verdict == Verdict::meter;
            if (d.meter && askVersion(*link, d.version)) {
                d.hasVersion = true;
                d.version = shownText(d.version);
            }
            if (!d.checked) {
                d.problem = fullMessage(refusal);
                failure = exitCodeOf(refusal.outcome);
            }
        }
        if (!d.checked) {
            console::complain(deviceName(info) + ": " + d.problem);
            exitCode = std::max(exitCode, failure);   // a port problem (4) before an unreadable EEPROM (3)
        }
        devices.push_back(d);
    }
    if (json)
        console::say(listJson(devices));
    else
        printTable(devices);
    warnShared(devices);
    return exitCode;
}

}  // namespace

Command defineList(CLI::App &app)
{
    auto json = std::make_shared<bool>(false);
    CLI::App *cmd = app.add_subcommand("list", "List the attached FTDI devices, which are meters, and each meter's version");
    cmd->add_flag("--json", *json, "print a JSON array, an object a device");
    HelpPage page;
    page.about = "Every device is listed from what the system tells without opening it; only a meter candidate (a "
                 "device whose USB description is the meter's) is opened, checked and asked its version. Two devices "
                 "with one serial number are named on stderr.";
    page.examples = {
        {"kplx list", "a table: index, location, serial number, description, meter or not, version"},
        {"kplx list --json", "the same as a JSON array, for a script"},
    };
    page.exitCodes = {{0, "every device listed, and every candidate checked"},
                      {1, "usage"},
                      {3, "a candidate could not be checked: its EEPROM could not be read"},
                      {4, "the devices cannot be listed, or a candidate cannot be opened (another program has it, "
                          "or no permission)"},
                      {130, "stopped (Ctrl-C, SIGTERM, SIGHUP): nothing listed"}};
    setHelp(*cmd, page);
    return {cmd, [json] { return runList(*json); }};
}

}  // namespace kplx
