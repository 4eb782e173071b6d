// Which meters a load takes: those named by serial number or by USB port, every attached meter
// (--all), or the one attached meter. The choice is made from what the system lists without opening a
// device; only a candidate (named, or with the meter's description) is opened, its EEPROM
// must pass the identity check, and only then is it claimed and configured. Every candidate
// that is not taken is accounted for as a failed meter. Each device's identity (its serial,
// location and job slot) is made here once, and every report about it carries it.
#pragma once

#include "kplx/common/meter_report.h"
#include "kplx/link/link.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kplx {

// The job's slot at a location, "" for none (JobGate::slotAt); null without a job.
using SlotOf = std::function<std::string(const std::string &location)>;

// How every line, record and event names a device: its serial and location as listed, and the
// job's slot there.
MeterIdentity identify(const link::DeviceInfo &device, const SlotOf &slotOf);

struct ChosenMeter {
    MeterIdentity meter;
    std::unique_ptr<link::MeterLink> link;   // open, claimed, configured, a meter
};

// What the command line asks for. With serials and ports both given, a device must match both.
struct SelectionRequest {
    std::vector<std::string> serials;   // as given: the shown form, \xNN standing for a byte
    std::vector<std::string> ports;     // USB locations as the system names them (Linux: 1-2.3)
    bool all = false;

    bool named() const { return !serials.empty() || !ports.empty(); }
};

struct Selection {
    std::vector<ChosenMeter> meters;
    std::vector<MeterReport> refused;   // candidates not taken: failed meters, each with its record
    std::vector<MeterReport> skipped;   // devices passed over as not meters by their descriptors (no record)
    int exitCode = 0;                   // non-zero: nothing is to be loaded, `error` says why (`refused`
                                        // may still hold the devices it names, for the record)
    std::string error;
};

// Opens no further candidate once `stopRequested` says so; the caller reports what it chose.
Selection selectMeters(link::Backend &backend, const SelectionRequest &request, const SlotOf &slotOf,
                       const std::function<bool()> &stopRequested = nullptr);

// Chooses among devices already listed.
Selection selectFrom(link::Backend &backend, const std::vector<link::DeviceInfo> &devices,
                     const SelectionRequest &request, const SlotOf &slotOf,
                     const std::function<bool()> &stopRequested = nullptr);

// What the listed devices lack before the request can be met ("" when it can), judged from
// what the system lists, without opening anything: the named serials and ports, or at least
// `expected` candidates (one without --all). --wait polls this.
std::string missingFor(const std::vector<link::DeviceInfo> &devices, const SelectionRequest &request, unsigned expected);

// Whether a device matches the serials and ports named (any device when none are).
bool matches(const link::DeviceInfo &device, const SelectionRequest &request);

// Whether a device is worth opening on its descriptors alone: it says it is a meter, or it
// could not say what it is.
bool isCandidate(const link::DeviceInfo &device);

enum class Verdict {
    meter,           // open, claimed and configured: `link` holds it
    notAMeter,       // its EEPROM was read and is not a meter's
    unchecked,       // it could not be opened, read, claimed or configured
    refusedForNow,   // as unchecked, for a reason that may clear: another program has it (or
                     // its tty) open, or it moved while it was opened; worth another try
    gone,            // as unchecked: it is no longer there (pulled out)
};

// Opens, checks, claims and configures one device, `meter`; the report says why it is not taken
// (busy, port-error, unchecked, not-a-meter), what that means first and the detail after.
// A stop asked for while its EEPROM was read leaves it unclaimed (`interrupted`).
Verdict openMeter(link::Backend &backend, const link::DeviceInfo &device, const MeterIdentity &meter,
                  std::unique_ptr<link::MeterLink> &link, MeterReport &refused,
                  const std::function<bool()> &stopRequested = nullptr);
// The same for a device no load takes (kplx list): named without a slot.
Verdict openMeter(link::Backend &backend, const link::DeviceInfo &device, std::unique_ptr<link::MeterLink> &link,
                  MeterReport &refused, const std::function<bool()> &stopRequested = nullptr);

// A device passed over on its descriptors: not a meter, left alone (a SKIP line, no record).
MeterReport passedOver(const link::DeviceInfo &device, const MeterIdentity &meter);

// What makes a bridge not a meter's, from the identity check's deviations.
std::string describeDeviations(unsigned deviations, const link::EepromRecord &record);

// How a device is named in messages: its serial number as shown, else where it is.
std::string deviceName(const link::DeviceInfo &device);

// What tells one plug-in from another: where the device is and its strings, and on Linux
// its bus address, which the kernel gives anew at every plug-in. (Through D2XX a device
// pulled out and plugged back in between two looks is the same plug-in.)
std::string plugInKey(const link::DeviceInfo &device);

// A new device is taken once two listings in a row show it alike (the station, --wait): the
// kernel fills a new device's sysfs entry (and empties a leaving one's) a file at a time, so a
// look in between would see a serial-less meter, or a cable without its description. How soon
// to list again while a new device settles: far longer than the kernel takes to write a
// device's attributes, far shorter than a plug-in may wait to be noticed.
constexpr unsigned kSettleMs = 50;

}  // namespace kplx
