// The station's rules, apart from any device or clock: each plug-in is looked at once. One that
// the selection names and whose descriptors say it is a meter is to be loaded, once; one whose
// descriptors say it is not a meter is reported once and left alone, as is a meter the selection
// does not name. A device that leaves is forgotten, so plugging it in again is a new plug-in.
// A device is looked at once two listings in a row show it alike (kSettleMs, selection.h).
//
// An entry listed without its strings (through D2XX, a device another program has open: the
// open flag and nothing else; on Linux, attributes that cannot be read) is neither a plug-in nor
// proof that a meter left. It is never loaded; the meters that vanished from the listing in which
// it appeared are kept as they were while it stands, and one listed again with the same strings
// and location is the same plug-in. Nothing tells which of them it is: they are all kept (a
// meter pulled out meanwhile is kept too) until as many have come back as such entries appeared,
// or the entries are gone; then the others have left. A meter that vanishes while no such entry
// appears has left, whatever entries stand from before (a cable held open all day).
#pragma once

#include "kplx/session/selection.h"
#include "kplx/link/link.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kplx {

class StationPlan {
public:
    explicit StationPlan(SelectionRequest request) : request_(std::move(request)) {}

    struct Changes {
        std::vector<link::DeviceInfo> load;        // plug-ins to load: new ones, and re-armed ones
        std::vector<link::DeviceInfo> notMeters;   // new plug-ins that say they are not meters
        std::vector<link::DeviceInfo> notNamed;    // new meters the selection leaves out
        std::vector<link::DeviceInfo> left;        // gone since the last listing
        std::vector<link::DeviceInfo> withheld;    // entries newly listed without their strings
        bool settling = false;                     // new devices wait for the next listing
    };

    // The listing as it is now, against the last one.
    Changes update(const std::vector<link::DeviceInfo> &listing);

    // How often a plug-in is offered again after a refusal that may clear.
    static constexpr unsigned kMostRearms = 5;

    // A load refused before it began for a reason that may clear (another program had the port
    // for a moment, the device moved while it was opened): the plug-in is offered again once
    // it is listed, after 1, 2, 4, ... looks, at most kMostRearms times. False when its
    // re-arms are spent or it is no longer known: the refusal is then its result.
    bool rearm(const link::DeviceInfo &device);

    // A load that ended with the device gone: its plug-in is over, whatever a listing still
    // shows (through D2XX a device pulled out and plugged back in between two looks is listed
    // as it was), so the next listing that shows it has a new plug-in.
    void ended(const link::DeviceInfo &device);

    // Whether the devices listed so far have all been looked at: none is still settling.
    bool settled() const { return settled_; }

private:
    struct Entry {
        link::DeviceInfo device;   // as first seen
        bool armed = false;        // offered again when next listed
        unsigned rearms = 0;
        unsigned looksToWait = 0;  // before an armed entry is offered
    };
    using Entries = std::map<std::string, std::vector<Entry>>;
    // Entries without strings that appeared in one listing, and the meters that vanished in it.
    struct Standing {
        size_t entries = 0;                                    // still listed, none come back yet
        std::vector<std::pair<std::string, Entry>> meters;     // by key; any of them may be one
    };

    // A device this process has open is the plug-in it was, though D2XX then hides its location.
    std::string keyOf(const link::DeviceInfo &device, std::map<std::string, size_t> &claimed) const;
    void bringBack(const std::map<std::string, std::vector<link::DeviceInfo>> &now, Changes &changes);
    void freeStandIns(const std::map<std::string, std::vector<link::DeviceInfo>> &now, Changes &changes);
    void keepOrDrop(std::vector<std::pair<std::string, Entry>> vanished, size_t withheld, Changes &changes);
    void close(size_t group, Changes &changes);   // its meters that did not come back have left
    void lookAtNew(std::map<std::string, std::vector<link::DeviceInfo>> &now, Entries &next, Changes &changes);
    void offerArmed(Changes &changes);
    Entry *find(const std::string &key);

    SelectionRequest request_;
    Entries present_;                                   // by key: devices share one only when alike
    std::vector<Standing> standing_;                    // oldest first
    std::map<std::string, size_t> lastListed_;          // how many the last listing had, by key
    size_t withheld_ = 0;                               // entries the last listing gave without strings
    bool settled_ = false;
};

}  // namespace kplx
