// Applies the station's events to what its page shows.
#include "kplx/web/station_view.h"

#include "kplx/web/metrics_text.h"

#include <algorithm>

namespace kplx::web {

namespace {

// A meter's place on the board: its slot under a job, else its USB port, else its serial.
std::string keyOf(const Json &e)
{
    // The first of slot, location and serial that is text wins. An event with none of them gets
    // "?", so all such events share one slot.
    for (const char *k : {"slot", "location", "serial"})
        if (e.contains(k) && e[k].is_string())
            return e[k].get<std::string>();
    return "?";
}

// A missing key reads as null, which the page shows as no value.
Json field(const Json &e, const char *key) { return e.contains(key) ? e[key] : Json(nullptr); }

std::string textOr(const Json &value, const char *otherwise)
{
    return value.is_string() ? value.get<std::string>() : otherwise;
}

}  // namespace

void StationView::showSlots(const std::vector<std::string> &slots)
{
    for (const std::string &name : slots) {
        // The key is the slot's own name, so a later meter event naming this slot finds the same
        // entry. A name listed twice makes one slot.
        Slot &s = slotFor(Json{{"slot", name}});
        s.slot = name;
    }
    // Counted even when every slot already existed.
    ++version_;
}

StationView::Slot &StationView::slotFor(const Json &e)
{
    // Slots are found by a linear search and new ones are appended, so the page lists them in the
    // order they first appeared. A returned reference is only good until the next new slot is
    // appended to the vector.
    const std::string key = keyOf(e);
    for (Slot &s : slots_)
        if (s.key == key)
            return s;
    slots_.push_back(Slot());
    slots_.back().key = key;
    return slots_.back();
}

void StationView::apply(const Json &e)
{
    // An event without a name reads as empty and falls to the last branch.
    const std::string name = e.value("event", "");
    if (name == "start") {
        for (const char *k : {"station", "job", "file", "dryRun", "kplxVersion"})
            head_[k] = field(e, k);
        head_["since"] = field(e, "time");
    } else if (name == "found" || name == "waiting" || name == "loading" || name == "progress") {
        meterEvent(name, e);
    } else if (name == "result") {
        resultEvent(field(e, "record"));
    } else if (name == "skipped") {
        // Newest first; once there are more than kIgnoredKept (20), the oldest is dropped from the
        // back.
        ignored_.push_front(Json{{"serial", field(e, "serial")}, {"location", field(e, "location")},
                                 {"message", field(e, "message")}, {"time", field(e, "time")}});
        if (ignored_.size() > kIgnoredKept)
            ignored_.pop_back();
    } else if (name == "idle") {
        // The station's own totals replace those counted from results. A missing loads or failed
        // keeps the current value, while a missing lastFailure clears it to null.
        loaded_ = e.value("loads", loaded_);
        failed_ = e.value("failed", failed_);
        lastFailure_ = field(e, "lastFailure");
        if (e.contains("databaseWaiting"))
            databaseWaiting_ = e["databaseWaiting"];
    } else if (name == "database") {
        databaseWaiting_ = field(e, "waiting");
        databaseMessage_ = field(e, "message");
    } else if (name == "stopping") {
        stopping_ = field(e, "message");
    } else if (name == "end") {
        ended_ = field(e, "exitCode");
    } else {
        // Unknown events leave version() unchanged, so a poller sees no change.
        return;
    }
    ++version_;
}

void StationView::meterEvent(const std::string &name, const Json &e)
{
    Slot &s = slotFor(e);
    s.serial = field(e, "serial");
    s.location = field(e, "location");
    if (e.contains("slot"))
        s.slot = e["slot"];
    // found starts a fresh load: attempt, attempts and message clear and percent returns to 0.
    // progress touches only percent and keeps the state it had.
    if (name == "found") {
        s.state = "found";
        s.attempt = s.attempts = s.message = nullptr;
        s.percent = 0;
    } else if (name == "waiting") {
        s.state = "waiting";
        s.message = field(e, "message");
    } else if (name == "loading") {
        s.state = "loading";
        s.attempt = field(e, "attempt");
        s.attempts = field(e, "attempts");
        s.message = nullptr;
    } else {
        s.percent = field(e, "percent");
    }
}

void StationView::resultEvent(const Json &record)
{
    // A result without an object record changes no slot or count, though apply() still counts it
    // in version().
    if (!record.is_object())
        return;
    Slot &s = slotFor(record);
    const bool passed = record.value("passed", false);
    s.serial = field(record, "serial");
    s.location = field(record, "location");
    s.state = passed ? "ok" : "failed";
    // A failed load keeps the percent it reached; a passed one shows 100.
    s.percent = passed ? Json(100) : s.percent;
    s.message = field(record, "message");
    s.last = Json{{"result", field(record, "result")}, {"passed", passed}, {"serial", field(record, "serial")},
                  {"message", field(record, "message")}, {"seconds", field(record, "seconds")},
                  {"time", field(record, "time")}, {"dryRun", field(record, "dryRun")}};
    ++s.loads;
    s.failed += passed ? 0 : 1;
    ++(passed ? loaded_ : failed_);   // until the next idle event says the station's own counts
    countLoad(record);
}

void StationView::countLoad(const Json &record)
{
    // A record without a job counts under the empty job, and one without a result counts under
    // unknown. The load is counted even when seconds is missing; only the histogram skips it.
    const std::string job = textOr(field(record, "job"), "");
    ++loadsBy_[{job, textOr(field(record, "result"), "unknown")}];
    const Json seconds = field(record, "seconds");
    if (!seconds.is_number())
        return;
    Seconds &h = secondsBy_[job];
    const std::vector<double> &bounds = loadSecondsBounds();
    // A no-op after the job's first timed load: the buckets always match the bounds.
    h.buckets.resize(bounds.size());
    const double value = seconds.get<double>();
    // lower_bound picks the first bound not below the value, so a value on a bound counts in that
    // bound's bucket. For example, 5 lands in le 5, 7 in le 10, and 400, past 300, in over.
    const auto at = std::lower_bound(bounds.begin(), bounds.end(), value);
    if (at == bounds.end())
        ++h.over;
    else
        ++h.buckets[static_cast<size_t>(at - bounds.begin())];
    h.sum += value;
}

Json StationView::state() const
{
    Json out = head_;
    Json slots = Json::array();
    for (const Slot &s : slots_)
        slots.push_back(Json{{"key", s.key}, {"slot", s.slot}, {"serial", s.serial}, {"location", s.location},
                             {"state", s.state}, {"attempt", s.attempt}, {"attempts", s.attempts},
                             {"percent", s.percent}, {"message", s.message}, {"last", s.last},
                             {"loads", s.loads}, {"failed", s.failed}});
    out["slots"] = slots;
    Json ignored = Json::array();
    for (const Json &device : ignored_)
        ignored.push_back(device);
    out["ignored"] = ignored;
    out["loaded"] = loaded_;
    out["failed"] = failed_;
    out["lastFailure"] = lastFailure_;
    out["databaseWaiting"] = databaseWaiting_;
    out["database"] = databaseMessage_;
    out["stopping"] = stopping_;
    out["exitCode"] = ended_;
    out["version"] = version_;
    return out;
}

std::string StationView::metrics() const
{
    // A start event without a station gives an empty station label.
    const std::string station = textOr(field(head_, "station"), "");
    MetricsText m;
    m.family("kplx_loads_total", "counter", "Meters loaded by this station since it started, by job and result.");
    for (const auto &[key, count] : loadsBy_)
        m.sample("kplx_loads_total", {{"station", station}, {"job", key.first}, {"result", key.second}}, static_cast<double>(count));
    m.family("kplx_load_seconds", "histogram", "How long each load took, in seconds.");
    for (const auto &[job, h] : secondsBy_)
        m.histogram("kplx_load_seconds", {{"station", station}, {"job", job}}, loadSecondsBounds(), h.buckets, h.over, h.sum);
    m.family("kplx_meters_loading", "gauge", "Meters loading now.");
    const auto loading = std::count_if(slots_.begin(), slots_.end(), [](const Slot &s) { return s.state == "loading"; });
    m.sample("kplx_meters_loading", {{"station", station}}, static_cast<double>(loading));
    // The family is left out altogether until a database or idle event has given a number.
    if (databaseWaiting_.is_number()) {
        m.family("kplx_records_waiting", "gauge", "Records kept in the log and not yet stored in the plant database.");
        m.sample("kplx_records_waiting", {{"station", station}}, databaseWaiting_.get<double>());
    }
    return m.text();
}

}  // namespace kplx::web
