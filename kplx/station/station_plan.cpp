// The station's plan: each listing against the last, new plug-ins sorted once they have settled,
// meters kept while entries without strings may be them, and plug-ins re-armed or ended.
#include "kplx/station/station_plan.h"

#include <algorithm>

namespace kplx {

std::string StationPlan::keyOf(const link::DeviceInfo &d, std::map<std::string, size_t> &claimed) const
{
    if (d.openHere && d.location.empty()) {
        for (const auto &entry : present_) {
            size_t &used = claimed[entry.first];
            const link::DeviceInfo &known = entry.second.front().device;
            if (used < entry.second.size() && known.serial == d.serial && known.description == d.description) {
                ++used;
                return entry.first;
            }
        }
    }
    return plugInKey(d);
}

StationPlan::Changes StationPlan::update(const std::vector<link::DeviceInfo> &listing)
{
    std::map<std::string, std::vector<link::DeviceInfo>> now;
    std::vector<link::DeviceInfo> withheld;
    std::map<std::string, size_t> claimed;
    for (const link::DeviceInfo &d : listing) {
        if (!d.problem.empty()) {
            withheld.push_back(d);
            continue;
        }
        const std::string key = keyOf(d, claimed);
        auto known = present_.find(key);
        // Kept as first seen: what a device in use no longer tells is still known.
        now[key].push_back(known != present_.end() && d.openHere && d.location.empty() ? known->second.front().device : d);
    }
    bringBack(now);

    // What is still listed keeps its state; what is not has vanished.
    Entries next;
    std::vector<std::pair<std::string, Entry>> vanished;
    for (auto &entry : present_) {
        auto it = now.find(entry.first);
        const size_t stays = it == now.end() ? 0 : it->second.size();
        for (size_t i = 0; i < entry.second.size(); ++i) {
            if (i < stays)
                next[entry.first].push_back(entry.second[i]);
            else
                vanished.emplace_back(entry.first, entry.second[i]);
        }
    }

    Changes changes;
    keepOrDrop(std::move(vanished), withheld.size(), changes);
    lookAtNew(now, next, changes);
    present_ = std::move(next);
    offerArmed(changes);
    if (withheld.size() > withheld_)
        changes.withheld.assign(withheld.begin() + static_cast<std::ptrdiff_t>(withheld_), withheld.end());
    withheld_ = withheld.size();
    settled_ = settled_ || !changes.settling;
    return changes;
}

// A meter kept while its strings were withheld is the same plug-in when a listing shows a
// device with its strings and location again.
void StationPlan::bringBack(const std::map<std::string, std::vector<link::DeviceInfo>> &now)
{
    for (auto it = standing_.begin(); it != standing_.end();) {
        auto listed = now.find(it->first);
        const size_t count = listed == now.end() ? 0 : listed->second.size();
        std::vector<Entry> &known = present_[it->first];
        if (count > known.size()) {
            known.push_back(it->second);
            it = standing_.erase(it);
        } else {
            if (known.empty())
                present_.erase(it->first);
            ++it;
        }
    }
}

// Each entry without strings may be a meter that vanished: as many are kept as there are such
// entries, the rest have left.
void StationPlan::keepOrDrop(std::vector<std::pair<std::string, Entry>> vanished, size_t withheld, Changes &changes)
{
    for (auto &v : vanished) {
        if (standing_.size() < withheld)
            standing_.push_back(std::move(v));
        else
            changes.left.push_back(v.second.device);
    }
    while (standing_.size() > withheld) {
        changes.left.push_back(standing_.front().second.device);
        standing_.erase(standing_.begin());
    }
}

void StationPlan::lookAtNew(std::map<std::string, std::vector<link::DeviceInfo>> &now, Entries &next, Changes &changes)
{
    std::map<std::string, size_t> listed;
    for (auto &entry : now) {
        std::vector<Entry> &known = next[entry.first];
        const size_t count = entry.second.size();
        listed[entry.first] = count;
        // Alike in the last listing too, or not yet looked at.
        auto last = lastListed_.find(entry.first);
        const size_t settled = std::min(count, std::max(known.size(), last == lastListed_.end() ? 0 : last->second));
        if (settled < count)
            changes.settling = true;
        for (size_t i = known.size(); i < settled; ++i) {
            const link::DeviceInfo &d = entry.second[i];
            if (request_.named() ? matches(d, request_) : isCandidate(d))
                changes.load.push_back(d);
            else if (isCandidate(d))
                changes.notNamed.push_back(d);
            else
                changes.notMeters.push_back(d);
            known.push_back(Entry{d});
        }
    }
    for (auto it = next.begin(); it != next.end();)
        it = it->second.empty() ? next.erase(it) : std::next(it);
    lastListed_ = std::move(listed);
}

void StationPlan::offerArmed(Changes &changes)
{
    for (auto &entry : present_) {
        for (Entry &e : entry.second) {
            if (!e.armed)
                continue;
            if (e.looksToWait > 0) {
                --e.looksToWait;
                continue;
            }
            e.armed = false;
            changes.load.push_back(e.device);
        }
    }
}

StationPlan::Entry *StationPlan::find(const std::string &key)
{
    auto it = present_.find(key);
    if (it != present_.end())
        for (Entry &e : it->second)
            if (!e.armed)
                return &e;
    for (auto &s : standing_)
        if (s.first == key && !s.second.armed)
            return &s.second;
    return nullptr;
}

bool StationPlan::rearm(const link::DeviceInfo &device)
{
    Entry *e = find(plugInKey(device));
    if (e == nullptr || e->rearms >= kMostRearms)
        return false;
    ++e->rearms;
    e->armed = true;
    e->looksToWait = (1u << (e->rearms - 1)) - 1;   // offered at the 1st, 2nd, 4th, 8th, ... look
    return true;
}

void StationPlan::ended(const link::DeviceInfo &device)
{
    const std::string key = plugInKey(device);
    auto it = present_.find(key);
    if (it != present_.end()) {
        auto e = std::find_if(it->second.begin(), it->second.end(), [](const Entry &x) { return !x.armed; });
        it->second.erase(e == it->second.end() ? it->second.begin() : e);
        if (it->second.empty())
            present_.erase(it);
    } else {
        auto s = std::find_if(standing_.begin(), standing_.end(), [&](const auto &p) { return p.first == key; });
        if (s != standing_.end())
            standing_.erase(s);
    }
    // Listed again, it settles afresh: two listings alike from now on.
    auto p = present_.find(key);
    lastListed_[key] = p == present_.end() ? 0 : p->second.size();
}

}  // namespace kplx
