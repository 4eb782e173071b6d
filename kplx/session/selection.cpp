// Choosing the meters from the device list, and opening, checking, claiming and configuring each.
#include "kplx/session/selection.h"

#include "core/identity.h"
#include "kplx/common/device_text.h"
#include "kplx/common/exit_codes.h"

#include <algorithm>
#include <map>

namespace kplx {

namespace {

constexpr char kFtdiDescription[] = "FT232R USB UART";   // an FT232R's own, as FTDI ships it

std::string joined(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &s : items)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Clears the refused reports as well, so a failed selection carries only its exit code and error;
// a caller that wants reports kept beside the error, as sharedNamed does, must set them after this
// call. Skipped devices are left as they are.
void fail(Selection &sel, int code, const std::string &error)
{
    sel.meters.clear();   // closes them
    sel.refused.clear();
    sel.exitCode = code;
    sel.error = error;
}

// A device not taken, named by its identity as every record is; one with neither serial nor
// location is named in the message, the only place left.
MeterReport deviceRefused(const link::DeviceInfo &d, const MeterIdentity &meter, Outcome outcome, const std::string &message,
                    const std::string &detail = "")
{
    MeterReport r;
    r.meter() = meter;
    r.outcome = outcome;
    // A device with neither serial nor location leaves its identity empty, so the message itself
    // is prefixed with deviceName, which then falls back to "device N" by listing index.
    r.message = d.serial.empty() && d.location.empty() ? deviceName(d) + " (no serial number): " + message : message;
    r.detail = detail;
    return r;
}

// Where a device is: its port on Linux, its place in the D2XX listing elsewhere.
std::string placeOf(const link::DeviceInfo &d)
{
    // With no location the listing index stands in, e.g. index 3 gives "#3".
    return d.location.empty() ? "#" + std::to_string(d.index) : d.location;
}

// Cloned bridges often share a serial number: none of them can be told apart by it, only by
// where each is plugged in.
std::string sharedBy(const std::vector<const link::DeviceInfo *> &group)
{
    std::vector<std::string> places;
    for (const link::DeviceInfo *d : group)
        places.push_back(placeOf(*d));
    // E.g. two devices sharing a serial, at "1-1" and "1-2", give "serial number X is on 2 devices
    // (1-1, 1-2)"; the serial shown is the group's first, which all share.
    return "serial number " + shownText(group.front()->serial) + " is on " + std::to_string(group.size()) +
           " devices (" + joined(places) + ")";
}

// One report per device in the group, each with outcome sharedSerial and the group's sharing as
// detail. A device without a location is not offered -p, since it has no port to choose it by.
std::vector<MeterReport> duplicates(const std::vector<const link::DeviceInfo *> &group, const SlotOf &slotOf)
{
    std::vector<MeterReport> reports;
    for (const link::DeviceInfo *d : group)
        reports.push_back(deviceRefused(*d, identify(*d, slotOf), Outcome::sharedSerial,
                                  d->location.empty() ? "its serial number is shared: not loaded by serial number"
                                                      : "its serial number is shared: choose it by port (-p " +
                                                            shownText(d->location) + ")",
                                  sharedBy(group)));
    return reports;
}

// Named with -s, a shared serial number names no one meter: the choice fails as a whole, as
// for a serial number that is absent, and says how to choose by port.
void sharedNamed(Selection &sel, const std::vector<const link::DeviceInfo *> &group, const SlotOf &slotOf)
{
    std::vector<std::string> ports;
    for (const link::DeviceInfo *d : group)
        if (!d->location.empty())
            ports.push_back("-p " + shownText(d->location));
    // Ports are offered only if every device in the group has one: e.g. two devices with one
    // location between them give ports.size() 1 against 2, and the second message.
    std::string how = ports.size() == group.size() ? "choose one by its port: " + joined(ports)
                                                   : "the system does not tell where each is, so -p cannot choose";
    // Built before fail(), because fail() clears sel.refused; the reports are put back afterwards.
    std::vector<MeterReport> records = duplicates(group, slotOf);
    fail(sel, kExitPort, sharedBy(group) + ": " + how);
    sel.refused = std::move(records);
}

// Sorts the outcomes of tryCandidate; both selectors put notMeters ahead of unchecked when filling
// sel.refused.
struct Tried {
    std::vector<ChosenMeter> meters;
    std::vector<MeterReport> notMeters;   // checked: their EEPROM says so
    std::vector<MeterReport> unchecked;   // may be meters
};

// An empty function means no stop can ever be asked.
bool stopping(const std::function<bool()> &stopRequested) { return stopRequested && stopRequested(); }

// An open or claim refused: busy and moved may clear on a later try, notFound and gone will not.
Verdict refusedAs(link::Status st)
{
    // Any other status is reported as unchecked: the device may still be a meter.
    switch (st) {
    case link::Status::busy:
    case link::Status::moved: return Verdict::refusedForNow;
    case link::Status::notFound:
    case link::Status::gone: return Verdict::gone;
    default: return Verdict::unchecked;
    }
}

void tryCandidate(link::Backend &backend, const link::DeviceInfo &d, const SlotOf &slotOf, Tried &tried,
                  const std::function<bool()> &stopRequested)
{
    // The link stays null unless openMeter accepts the device; only then is m moved into
    // tried.meters, and on every other verdict m is dropped with whatever it holds.
    ChosenMeter m{identify(d, slotOf), nullptr};
    MeterReport refused;
    // refusedForNow and gone are both kept among the unchecked, beside devices that could not be
    // read.
    switch (openMeter(backend, d, m.meter, m.link, refused, stopRequested)) {
    case Verdict::meter: tried.meters.push_back(std::move(m)); break;
    case Verdict::notAMeter: tried.notMeters.push_back(refused); break;
    case Verdict::unchecked:
    case Verdict::refusedForNow:
    case Verdict::gone: tried.unchecked.push_back(refused); break;
    }
}

// Each shown serial is turned back into raw text, and repeats are dropped in first-seen order, so
// a serial given twice with -s is looked for and matched once.
std::vector<std::string> rawSerials(const std::vector<std::string> &shown)
{
    std::vector<std::string> raw;
    for (const std::string &s : shown)
        if (std::find(raw.begin(), raw.end(), rawText(s)) == raw.end())
            raw.push_back(rawText(s));
    return raw;
}

bool listed(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Every name must find its device: a serial number anywhere, a port occupied, and where both
// are given, one device with both. Otherwise nothing is loaded, and the error says why.
bool namesFound(const std::vector<link::DeviceInfo> &devices, const std::vector<std::string> &wanted,
                const SelectionRequest &request, Selection &sel)
{
    // attached holds only devices that answered with a serial; unasked those with a problem;
    // occupied every device with a location, answered or not, so a port is found even if its
    // device could not be asked.
    std::vector<std::string> attached, unasked, occupied;
    for (const link::DeviceInfo &d : devices) {
        if (!d.problem.empty())
            unasked.push_back(deviceName(d) + ": " + d.problem);
        else if (!d.serial.empty())
            attached.push_back(shownText(d.serial) + (d.location.empty() ? "" : " at " + d.location));
        if (!d.location.empty())
            occupied.push_back(d.location);
    }
    // The first serial not found ends the check. If some device could not be asked, the failure is
    // kExitPort, since that device may be the one; otherwise kExitNoMeter.
    for (const std::string &raw : wanted) {
        const bool found = std::any_of(devices.begin(), devices.end(), [&](const link::DeviceInfo &d) {
            return d.problem.empty() && d.serial == raw;
        });
        if (found)
            continue;
        const std::string shown = shownText(raw);
        if (!unasked.empty()) {
            // A device that cannot tell its serial number may be this one.
            fail(sel, kExitPort, "no device with serial number " + shown + " was found, and some could not be asked (" +
                                     joined(unasked) + ")");
        } else {
            fail(sel, kExitNoMeter, "no device with serial number " + shown + " is attached" +
                                        (attached.empty() ? " (none is)" : " (attached: " + joined(attached) + ")"));
        }
        return false;
    }
    for (const std::string &port : request.ports) {
        if (listed(occupied, port))
            continue;
        fail(sel, kExitNoMeter, "nothing is plugged in at port " + shownText(port) +
                                    (occupied.empty() ? "" : " (occupied: " + joined(occupied) + ")"));
        return false;
    }
    // With only serials or only ports given, each name being found is enough.
    if (wanted.empty() || request.ports.empty())
        return true;
    // Both kinds given: each name must meet the other kind in one device.
    for (const std::string &raw : wanted) {
        // A serial and a port given together must meet in one device: e.g. -s A -p 1-2 with A
        // plugged in at 1-3 fails here.
        if (std::any_of(devices.begin(), devices.end(),
                        [&](const link::DeviceInfo &d) { return d.serial == raw && listed(request.ports, d.location); }))
            continue;
        fail(sel, kExitNoMeter, "the device with serial number " + shownText(raw) + " is not at a port named with -p (" +
                                    joined(attached) + ")");
        return false;
    }
    // The reverse check: each named port must hold a device whose serial was named, so a port with
    // an unnamed device fails even when every serial matched.
    for (const std::string &port : request.ports) {
        if (std::any_of(devices.begin(), devices.end(),
                        [&](const link::DeviceInfo &d) { return d.location == port && listed(wanted, d.serial); }))
            continue;
        fail(sel, kExitNoMeter, "the device at port " + shownText(port) + " has none of the serial numbers named with -s");
        return false;
    }
    return true;
}

Selection byName(link::Backend &backend, const std::vector<link::DeviceInfo> &devices, const SelectionRequest &request,
                 const SlotOf &slotOf, const std::function<bool()> &stopRequested)
{
    Selection sel;
    const std::vector<std::string> wanted = rawSerials(request.serials);
    if (!namesFound(devices, wanted, request, sel))
        return sel;

    // matches() applies both filters, so only devices that satisfy every -s and -p given are
    // candidates here.
    std::vector<const link::DeviceInfo *> chosen;
    for (const link::DeviceInfo &d : devices)
        if (matches(d, request))
            chosen.push_back(&d);
    // With a port given, the port tells cloned bridges apart and shared serials are not refused.
    // The first shared serial found among the chosen fails the whole selection.
    if (request.ports.empty()) {
        // Named by serial alone: cloned bridges sharing it cannot be told apart.
        for (const link::DeviceInfo *d : chosen) {
            std::vector<const link::DeviceInfo *> group;
            for (const link::DeviceInfo *other : chosen)
                if (other->serial == d->serial)
                    group.push_back(other);
            if (group.size() > 1) {
                sharedNamed(sel, group, slotOf);
                return sel;
            }
        }
    }
    Tried tried;
    // A stop ends the walk before the next device is opened; devices after it are neither tried
    // nor reported.
    for (const link::DeviceInfo *d : chosen) {
        if (stopping(stopRequested))
            break;
        tryCandidate(backend, *d, slotOf, tried, stopRequested);
    }
    sel.meters = std::move(tried.meters);
    sel.refused = tried.notMeters;
    sel.refused.insert(sel.refused.end(), tried.unchecked.begin(), tried.unchecked.end());
    return sel;
}

Selection bySearch(link::Backend &backend, const std::vector<link::DeviceInfo> &devices, bool all,
                   const SlotOf &slotOf, const std::function<bool()> &stopRequested)
{
    Selection sel;
    // Groups by raw serial only devices that answered with a non-empty serial; the others are
    // never grouped.
    std::map<std::string, std::vector<const link::DeviceInfo *>> bySerial;
    for (const link::DeviceInfo &d : devices)
        if (d.problem.empty() && !d.serial.empty())
            bySerial[d.serial].push_back(&d);

    Tried tried;
    std::vector<std::string> passedOverText;
    for (const link::DeviceInfo &d : devices) {
        // A shared serial number matters where one of the devices may be a meter: then all of
        // them are reported (by the group's first device) and none is opened.
        auto group = d.problem.empty() && !d.serial.empty() ? bySerial.find(d.serial) : bySerial.end();
        if (group != bySerial.end() && group->second.size() > 1 &&
            std::any_of(group->second.begin(), group->second.end(),
                        [](const link::DeviceInfo *m) { return isCandidate(*m); })) {
            // Only the group's first device adds the reports, so each shared serial is reported
            // once; every member is then passed over without being opened.
            if (group->second.front() == &d) {
                std::vector<MeterReport> dup = duplicates(group->second, slotOf);
                tried.unchecked.insert(tried.unchecked.end(), dup.begin(), dup.end());
            }
            continue;
        }
        // Such a device counts as a candidate, but it is never opened: it is reported unchecked
        // with its problem as the detail.
        if (!d.problem.empty()) {
            tried.unchecked.push_back(
                deviceRefused(d, identify(d, slotOf), Outcome::unchecked, "could not be checked: it may be a meter", d.problem));
            continue;
        }
        // A device whose listed description is not the meter's goes to skipped, not refused; its
        // text is used only if nothing at all is found.
        if (!isCandidate(d)) {
            sel.skipped.push_back(passedOver(d, identify(d, slotOf)));
            passedOverText.push_back(deviceName(d) + ": not a meter (" + sel.skipped.back().detail + ")");
            continue;
        }
        if (stopping(stopRequested))
            break;
        tryCandidate(backend, d, slotOf, tried, stopRequested);
    }

    // Without --all, exactly one meter and nothing unchecked is needed: e.g. one meter plus one
    // shared-serial group of two gives 1 + 2 > 1 and fails. With no meters found the check is
    // passed, and the unchecked are only reported.
    if (!all && !tried.meters.empty() && tried.meters.size() + tried.unchecked.size() > 1) {
        // Loading the one meter found would be a guess while another may be one too.
        std::vector<std::string> found, unsure;
        for (const ChosenMeter &m : tried.meters)
            found.push_back(m.meter.shownSerial());
        // A report without a serial is shown by its message alone.
        for (const MeterReport &r : tried.unchecked)
            unsure.push_back((r.serial.empty() ? "" : r.shownSerial() + ": ") + fullMessage(r));
        if (unsure.empty())
            fail(sel, kExitUsage, "several meters attached (" + joined(found) +
                                      "): name one with -s SERIAL, or load all with --all");
        else
            fail(sel, kExitUsage, "cannot tell which meter to load: " + joined(found) +
                                      (found.size() > 1 ? " are meters" : " is a meter") + ", and " + joined(unsure) +
                                      ": name one with -s SERIAL, or load all with --all");
        return sel;
    }
    sel.meters = std::move(tried.meters);
    sel.refused = tried.notMeters;
    sel.refused.insert(sel.refused.end(), tried.unchecked.begin(), tried.unchecked.end());
    // Reached only when no device was a candidate, or a stop came before any was tried;
    // sel.skipped survives fail() and still lists the devices passed over.
    if (sel.meters.empty() && sel.refused.empty())
        fail(sel, kExitNoMeter, devices.empty() ? "no meter attached: no FTDI device found"
                                                : "no meter attached (" + joined(passedOverText) + ")");
    return sel;
}

}  // namespace

// Prefers the serial, then the location, then the listing index.
std::string deviceName(const link::DeviceInfo &d)
{
    if (!d.serial.empty())
        return shownText(d.serial);
    return d.location.empty() ? "device " + std::to_string(d.index) : "the device at " + d.location;
}

std::string plugInKey(const link::DeviceInfo &d)
{
    // Lengths first, so that no string can run into the next.
    std::string key;
    // Each part is written as its length, a colon, then the part, e.g. location "1-2" becomes
    // "3:1-2". Bus and address form one part "bus:address", and a problem counts only as present
    // or absent.
    for (const std::string &part : {d.location, std::to_string(d.bus) + ":" + std::to_string(d.address), d.serial,
                                    d.description, d.problem.empty() ? std::string() : std::string("?")})
        key += std::to_string(part.size()) + ":" + part;
    return key;
}

bool isCandidate(const link::DeviceInfo &d)
{
    // A device that could not be asked counts as a candidate, since it may be a meter.
    return !d.problem.empty() || d.description == core::kMeterDescription;
}

// d is the bit set from core::identityDeviations; each set bit adds one phrase, in this fixed
// order, and no bits give "".
std::string describeDeviations(unsigned d, const link::EepromRecord &r)
{
    std::vector<std::string> parts;
    if (d & core::kDescription)
        parts.push_back("description \"" + shownText(r.description) + "\"");
    if (d & core::kCbus4)
        parts.push_back("CBUS4 function " + std::to_string(r.values.cbus4) + ", not SLEEP#");
    if (d & core::kDtrNotInverted)
        parts.push_back("DTR not inverted");
    if (d & core::kRxdInverted)
        parts.push_back("RXD inverted");
    if (d & core::kTxdInverted)
        parts.push_back("TXD inverted");
    if (d & core::kSelfPowered)
        parts.push_back("self-powered");
    if (d & core::kPnp)
        parts.push_back("PnP set");
    return joined(parts);
}

MeterIdentity identify(const link::DeviceInfo &d, const SlotOf &slotOf)
{
    // The slot is looked up only when slotOf is given; otherwise it is empty, as in the overload
    // that passes nullptr.
    return MeterIdentity{d.serial, d.location, slotOf ? slotOf(d.location) : std::string()};
}

MeterReport passedOver(const link::DeviceInfo &d, const MeterIdentity &meter)
{
    // Judged from the listed description alone, without reading the EEPROM; the FTDI description
    // only changes the wording.
    return deviceRefused(d, meter, Outcome::notAMeter,
                   d.description == kFtdiDescription ? "not a meter (an ordinary USB serial cable): left alone"
                                                     : "not a meter (another USB serial device): left alone",
                   "description \"" + shownText(d.description) + "\"");
}

namespace {

// Why a device could not be opened or claimed: another program's, or the port's.
MeterReport notOpened(const link::DeviceInfo &d, const MeterIdentity &meter, link::Status st, const std::string &why)
{
    // The link's own "busy: another program has it open" says nothing more than the message.
    const std::string generic = "another program has it open";
    // For busy, a reason ending in the generic text is dropped from the detail, so the same words
    // are not shown twice; any other status becomes a portError.
    if (st == link::Status::busy)
        return deviceRefused(d, meter, Outcome::busy, generic,
                       why.size() >= generic.size() && why.compare(why.size() - generic.size(), generic.size(), generic) == 0
                           ? ""
                           : why);
    return deviceRefused(d, meter, Outcome::portError, "the port cannot be opened", why);
}

// What a bridge that is not a meter's is, to an operator: a cable as FTDI makes it, another
// device, or a bridge set up otherwise; the EEPROM's fields follow as the detail.
MeterReport notAMeter(const link::DeviceInfo &d, const MeterIdentity &meter, unsigned deviations,
                      const link::EepromRecord &record)
{
    // The FTDI description is tested first, so a stock cable is named as one whatever its other
    // deviations.
    const char *what = record.description == kFtdiDescription ? "not a meter (an ordinary USB serial cable)"
                       : deviations & core::kDescription       ? "not a meter (another device: its description is not the meter's)"
                                                               : "not a meter (its bridge is not set up as a meter's)";
    return deviceRefused(d, meter, Outcome::notAMeter, what, "EEPROM: " + describeDeviations(deviations, record));
}

}  // namespace

Verdict openMeter(link::Backend &backend, const link::DeviceInfo &device, std::unique_ptr<link::MeterLink> &link,
                  MeterReport &report, const std::function<bool()> &stopRequested)
{
    // The same as the overload below, with an identity that has no slot.
    return openMeter(backend, device, identify(device, nullptr), link, report, stopRequested);
}

Verdict openMeter(link::Backend &backend, const link::DeviceInfo &device, const MeterIdentity &meter,
                  std::unique_ptr<link::MeterLink> &link, MeterReport &report, const std::function<bool()> &stopRequested)
{
    // The caller's link is emptied first and filled only at the end, so on every refusal it stays
    // empty, and the local link is destroyed when the function returns.
    link.reset();
    std::unique_ptr<link::MeterLink> opened;
    std::string why;
    if (link::Status st = backend.open(device, opened, why); st != link::Status::ok) {
        report = notOpened(device, meter, st, why);
        return refusedAs(st);
    }
    link::EepromRecord record;
    link::Status st = opened->readEeprom(record);
    // Checked before the plain failure, so a read cut short by a stop is reported as interrupted,
    // not as a device to replug.
    if (st != link::Status::ok && stopping(stopRequested)) {
        // A signal can cut the reading short: the stop, not the device, is why.
        report = deviceRefused(device, meter, Outcome::interrupted, "interrupted while it was being checked");
        return Verdict::unchecked;
    }
    if (st != link::Status::ok) {
        // The utility keeps an earlier verdict here; kplx has none to keep, and says it may be a meter.
        report = deviceRefused(device, meter, Outcome::unchecked, "could not be checked: replug it", opened->detail());
        return st == link::Status::gone ? Verdict::gone : Verdict::unchecked;
    }
    // Any deviation from the meter's identity refuses the device before claim(), so a bridge that
    // is not a meter is never claimed or configured.
    unsigned deviations = core::identityDeviations(record.fields());
    if (deviations != 0) {
        report = notAMeter(device, meter, deviations, record);
        return Verdict::notAMeter;
    }
    // A stop between the check and the claim leaves the device unclaimed, reported as unchecked.
    if (stopping(stopRequested)) {
        report = deviceRefused(device, meter, Outcome::interrupted, "interrupted before it was claimed");
        return Verdict::unchecked;
    }
    if (link::Status claimed = opened->claim(); claimed != link::Status::ok) {
        report = notOpened(device, meter, claimed, opened->detail());
        return refusedAs(claimed);
    }
    // Only a port that was claimed and configured reaches the move below.
    if (link::Status configured = opened->configure(); configured != link::Status::ok) {
        report = deviceRefused(device, meter, Outcome::portError, "the port cannot be set up", opened->detail());
        return configured == link::Status::gone ? Verdict::gone : Verdict::unchecked;
    }
    link = std::move(opened);
    return Verdict::meter;
}

bool matches(const link::DeviceInfo &device, const SelectionRequest &request)
{
    // With -s given, a device with a problem never matches, since its serial cannot be trusted;
    // the requested serials are converted to raw again on each call.
    if (!request.serials.empty() && (!device.problem.empty() || !listed(rawSerials(request.serials), device.serial)))
        return false;
    return request.ports.empty() || listed(request.ports, device.location);
}

Selection selectFrom(link::Backend &backend, const std::vector<link::DeviceInfo> &devices, const SelectionRequest &request,
                     const SlotOf &slotOf, const std::function<bool()> &stopRequested)
{
    // A named request goes through byName's strict checks; any other searches the list, with --all
    // deciding whether several meters may load.
    return request.named() ? byName(backend, devices, request, slotOf, stopRequested)
                           : bySearch(backend, devices, request.all, slotOf, stopRequested);
}

Selection selectMeters(link::Backend &backend, const SelectionRequest &request, const SlotOf &slotOf,
                       const std::function<bool()> &stopRequested)
{
    std::vector<link::DeviceInfo> devices;
    // With no list there is nothing to choose from: the selection fails with kExitPort and the
    // backend's detail.
    if (backend.enumerate(devices) != link::Status::ok) {
        Selection sel;
        fail(sel, kExitPort, "cannot list the devices: " + backend.detail());
        return sel;
    }
    return selectFrom(backend, devices, request, slotOf, stopRequested);
}

std::string missingFor(const std::vector<link::DeviceInfo> &devices, const SelectionRequest &request, unsigned expected)
{
    std::vector<std::string> missing;
    // Each named serial or port with no device passing matches() is named as missing, so a serial
    // plugged in at a port other than the one named counts as missing. The result is "" when none
    // is missing.
    if (request.named()) {
        for (const std::string &raw : rawSerials(request.serials))
            if (std::none_of(devices.begin(), devices.end(),
                             [&](const link::DeviceInfo &d) { return d.serial == raw && matches(d, request); }))
                missing.push_back("serial number " + shownText(raw));
        for (const std::string &port : request.ports)
            if (std::none_of(devices.begin(), devices.end(),
                             [&](const link::DeviceInfo &d) { return d.location == port && matches(d, request); }))
                missing.push_back("a device at port " + shownText(port));
        return joined(missing);
    }
    // The expected count applies only with --all and when above zero; otherwise one is needed.
    // E.g. --all with 3 expected and 2 candidates gives "3 meters (2 attached)".
    const unsigned need = request.all && expected > 0 ? expected : 1;
    // Counts candidates, which include devices that could not be asked, not meters whose EEPROM
    // was checked.
    const auto found = static_cast<unsigned>(std::count_if(devices.begin(), devices.end(), isCandidate));
    if (found >= need)
        return "";
    if (need == 1)
        return "a meter";
    return std::to_string(need) + " meters (" + std::to_string(found) + " attached)";
}

}  // namespace kplx
