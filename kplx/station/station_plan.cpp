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
    Changes changes;
    bringBack(now, changes);
    freeStandIns(now, changes);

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

// A meter kept while entries without strings stood is the same plug-in when a listing shows a
// device with its strings and location again; once as many have come back as entries appeared,
// the others of their listing have left.
void StationPlan::bringBack(const std::map<std::string, std::vector<link::DeviceInfo>> &now, Changes &changes)
{
    for (size_t g = 0; g < standing_.size();) {
        Standing &group = standing_[g];
        for (auto it = group.meters.begin(); it != group.meters.end() && group.entries > 0;) {
            auto listed = now.find(it->first);
            const size_t count = listed == now.end() ? 0 : listed->second.size();
            auto known = present_.find(it->first);
            if (count > (known == present_.end() ? 0 : known->second.size())) {
                present_[it->first].push_back(it->second);
                it = group.meters.erase(it);
                --group.entries;
            } else {
                ++it;
            }
        }
        if (group.entries == 0)
            close(g, changes);
        else
            ++g;
    }
}

// A device new to the plan may be what an entry without strings hid from its plug-in on, let go
// now: that entry stands for no meter any more. Counted before keepOrDrop, so that a meter
// opened elsewhere in the same look is kept by the entry that appeared for it.
void StationPlan::freeStandIns(const std::map<std::string, std::vector<link::DeviceInfo>> &now, Changes &changes)
{
    size_t fresh = 0;
    for (const auto &entry : now) {
        auto known = present_.find(entry.first);
        const size_t had = known == present_.end() ? 0 : known->second.size();
        fresh += entry.second.size() > had ? entry.second.size() - had : 0;
    }
    for (size_t g = 0; g < standing_.size() && fresh > 0;) {
        Standing &group = standing_[g];
        if (group.entries <= group.meters.size()) {
            ++g;
            continue;
        }
        --group.entries;
        --fresh;
        if (group.entries == 0)
            close(g, changes);
        else
            ++g;
    }
}

void StationPlan::close(size_t group, Changes &changes)
{
    for (auto &m : standing_[group].meters)
        changes.left.push_back(m.second.device);
    standing_.erase(standing_.begin() + static_cast<std::ptrdiff_t>(group));
}

// Entries without strings that appear stand for the meters that vanished as they did; fewer
// such entries than before: the oldest that had no meter to stand for go first (a device held
// from its plug-in, now free), then the oldest others.
void StationPlan::keepOrDrop(std::vector<std::pair<std::string, Entry>> vanished, size_t withheld, Changes &changes)
{
    size_t standing = 0;
    for (const Standing &g : standing_)
        standing += g.entries;
    for (bool emptyFirst : {true, false}) {
        for (size_t g = 0; g < standing_.size() && standing > withheld;) {
            Standing &group = standing_[g];
            if (emptyFirst && group.entries <= group.meters.size()) {
                ++g;
                continue;
            }
            --group.entries;
            --standing;
            if (group.entries == 0)
                close(g, changes);
            else
                ++g;
        }
    }
    if (withheld > standing) {
        standing_.push_back(Standing{withheld - standing, std::move(vanished)});
        return;
    }
    for (auto &v : vanished)
        changes.left.push_back(v.second.device);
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
    for (Standing &g : standing_)
        for (auto &m : g.meters)
            if (m.first == key && !m.second.armed)
                return &m.second;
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
        for (Standing &g : standing_) {
            auto m = std::find_if(g.meters.begin(), g.meters.end(), [&](const auto &p) { return p.first == key; });
            if (m != g.meters.end()) {
                g.meters.erase(m);
                break;
            }
        }
    }
    // Listed again, it settles afresh: two listings alike from now on.
    auto p = present_.find(key);
    lastListed_[key] = p == present_.end() ? 0 : p->second.size();
}

}  // namespace kplx
