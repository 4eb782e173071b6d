// The station's rules, apart from any device or clock: each plug-in is looked at once. One that
// the selection names and whose descriptors say it is a meter is to be loaded, once; one whose
// descriptors say it is not a meter is reported once and left alone, as is a meter the selection
// does not name. A device that leaves is forgotten, so plugging it in again is a new plug-in.
// A device is looked at once two listings in a row show it alike (kSettleMs, selection.h).
#pragma once

#include "kplx/session/selection.h"
#include "link/link.h"

#include <map>
#include <string>
#include <vector>

namespace kplx {

class StationPlan {
public:
    explicit StationPlan(SelectionRequest request) : request_(std::move(request)) {}

    struct Changes {
        std::vector<link::DeviceInfo> load;        // new plug-ins to load
        std::vector<link::DeviceInfo> notMeters;   // new plug-ins that say they are not meters
        std::vector<link::DeviceInfo> notNamed;    // new meters the selection leaves out
        std::vector<link::DeviceInfo> left;        // gone since the last listing
        bool settling = false;                     // new devices wait for the next listing
    };

    // The listing as it is now, against the last one.
    Changes update(const std::vector<link::DeviceInfo> &listing);

private:
    // A device this process has open is the plug-in it was, though D2XX then hides its location.
    std::string keyOf(const link::DeviceInfo &device, std::map<std::string, size_t> &claimed) const;

    SelectionRequest request_;
    std::map<std::string, std::vector<link::DeviceInfo>> present_;   // by key: devices share one only when alike
    std::map<std::string, size_t> lastListed_;                        // how many the last listing had, by key
};

}  // namespace kplx
