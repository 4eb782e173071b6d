// The station as its page shows it, rebuilt from the same events --json-lines writes (and the
// job's slots): each slot's state, meter, progress, last result and counts, the devices
// ignored, the records waiting for the database. /api/station is its state(), /metrics its
// metrics(). Pure: it lives on the page server's thread and is told everything in order.
#pragma once

#include "kplx/common/record_fields.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kplx::web {

class StationView {
public:
    // The job's slots, in the job's order: shown empty until a meter comes.
    void showSlots(const std::vector<std::string> &slots);
    void apply(const Json &event);   // one event, as --json-lines writes it

    Json state() const;
    std::string metrics() const;
    uint64_t version() const { return version_; }   // changes with every event that changes state()

    static constexpr size_t kIgnoredKept = 20;   // the newest devices left alone that the page lists

private:
    struct Slot {
        std::string key;
        Json slot, serial, location;   // text or null
        std::string state = "empty";   // empty found waiting loading ok failed
        Json attempt, attempts, percent, message;
        Json last;                     // the last result's summary, or null
        uint64_t loads = 0, failed = 0;
    };
    Slot &slotFor(const Json &meterOrRecord);
    void meterEvent(const std::string &name, const Json &e);
    void resultEvent(const Json &record);
    void countLoad(const Json &record);

    Json head_ = Json::object();   // station, job, file, dryRun, kplxVersion, since
    std::vector<Slot> slots_;
    std::deque<Json> ignored_;
    uint64_t loaded_ = 0, failed_ = 0;
    Json lastFailure_, databaseWaiting_, databaseMessage_, stopping_, ended_;
    // /metrics: loads by job and result; seconds by job (bucket counts, over, sum)
    std::map<std::pair<std::string, std::string>, uint64_t> loadsBy_;
    struct Seconds {
        std::vector<uint64_t> buckets;
        uint64_t over = 0;
        double sum = 0;
    };
    std::map<std::string, Seconds> secondsBy_;
    uint64_t version_ = 0;
};

}  // namespace kplx::web
