// Folds a stream of records into each group's figures.
#include "kplx/report/accumulator.h"

#include "kplx/report/utc_time.h"

#include <algorithm>

namespace kplx::report {

namespace {

// A meter passes first time only when its first load succeeded with attempts 0 or 1.
bool firstPassOf(const ReportRecord &r) { return r.result == kResultOk && r.attempts <= 1; }

}  // namespace

const char *groupByName(GroupBy by)
{
    switch (by) {
    case GroupBy::job: return "job";
    case GroupBy::station: return "station";
    case GroupBy::slot: return "slot";
    case GroupBy::day: return "day";
    case GroupBy::hour: return "hour";
    case GroupBy::stationJob: return "station,job";
    }
    return "job";
}

Accumulator::Accumulator(GroupBy by, Window window) : by_(by), window_(window) {}

// Returns the group's index, creating the group the first time its key is seen.
uint32_t Accumulator::groupOf(const ReportRecord &r)
{
    std::string key, sub;
    bool null = false, subNull = false;
    switch (by_) {
    case GroupBy::job: key = r.job, null = !r.hasJob; break;
    case GroupBy::station: key = r.station, null = !r.hasStation; break;
    case GroupBy::slot: key = r.slot, null = !r.hasSlot; break;
    case GroupBy::day: key = dayText(r.timeMs); break;
    case GroupBy::hour: key = hourText(r.timeMs); break;
    case GroupBy::stationJob:
        key = r.station, null = !r.hasStation;
        sub = r.job, subNull = !r.hasJob;
        break;
    }
    // "" for no key at all, "=" before a key: a job named "" is not a record without a job
    std::string whole = (null ? "" : "=") + key;
    // For station,job the sub-key follows a NUL byte and is marked the same way. For example,
    // station "A" with no job gives "=A" then NUL.
    if (hasSubKey(by_))
        whole += std::string(1, '\0') + (subNull ? "" : "=") + sub;
    // Consecutive records often share a group, so the last key is compared before the map lookup.
    // The shortcut is skipped while lastGroup_ is UINT32_MAX.
    if (lastGroup_ != UINT32_MAX && whole == lastKey_)
        return lastGroup_;
    auto found = index_.find(whole);
    if (found == index_.end()) {
        // The new index is the current group count, so indexes follow first appearance; finish
        // sorts the figures afterwards.
        found = index_.emplace(whole, static_cast<uint32_t>(groups_.size())).first;
        groups_.emplace_back();
        Figures &f = groups_.back().figures;
        f.key = null ? "" : key;
        f.keyNull = null;
        f.subKey = subNull ? "" : sub;
        f.subKeyNull = subNull;
    }
    lastKey_ = whole;
    lastGroup_ = found->second;
    return lastGroup_;
}

void Accumulator::count(Group &g, const ReportRecord &r, Kind kind)
{
    Figures &f = g.figures;
    // The group's first record sets both times, and later ones only widen them, so records need
    // not arrive in time order.
    if (!g.seen || r.timeMs < f.firstMs)
        f.firstMs = r.timeMs;
    if (!g.seen || r.timeMs > f.lastMs)
        f.lastMs = r.timeMs;
    g.seen = true;
    // A refusal counts only by result and in the times, never as a load, a retry or a duration.
    if (kind == Kind::refusal) {
        ++f.refusals[r.result];
        return;
    }
    ++f.loads;
    // Counts the attempts beyond the first: 3 attempts add 2 retries, and 0 or 1 add none.
    f.retries += r.attempts > 1 ? r.attempts - 1 : 0;
    if (r.result == kResultOk) {
        ++f.ok;
        g.seconds.add(r.seconds);
    } else {
        ++f.failures[r.result];
    }
}

void Accumulator::add(const ReportRecord &r)
{
    ++records_;
    // records_ is counted before the window check, so it includes every skipped record.
    if (!window_.holds(r.timeMs)) {
        ++skipped_.outside;
        return;
    }
    const Kind kind = kindOf(r);
    switch (kind) {
    case Kind::dryRun: ++skipped_.dryRun; return;
    case Kind::noSerial: ++skipped_.noSerial; return;
    case Kind::notMeter: ++skipped_.notMeter; return;
    case Kind::ignored: ++skipped_.ignored; return;
    case Kind::load:
    case Kind::refusal: break;
    }
    const uint32_t g = groupOf(r);
    count(groups_[g], r, kind);
    count(total_, r, kind);
    if (kind == Kind::refusal)
        return;   // the meter is as it was: loaded before, or not touched

    // Loads are binned by the start of their hour.
    SeriesPoint &bin = hours_[floorTo(r.timeMs, kHourMs)];
    ++bin.loads;
    // A meter is keyed by job and serial. Its first load counts a new meter in its group, the
    // total and the hour bin, together with its first-pass result.
    const uint64_t key = meterKey(r.job, r.hasJob, r.serial);
    bool added = false;
    MeterTable::State state = meters_.find(key, added);
    if (added) {
        // A meter stays with the group of its first load.
        state.group = g;
        const bool first = firstPassOf(r);
        for (Figures *f : {&groups_[g].figures, &total_.figures}) {
            ++f->meters;
            f->firstPass += first;
        }
        ++bin.meters;
        bin.firstPass += first;
    }
    // Each later load overwrites this, so finish sees the meter's last result.
    state.lastOk = r.result == kResultOk;
    meters_.set(key, state);
}

void Accumulator::close(Group &g)
{
    g.figures.medianSeconds = g.seconds.percentile(50);
    g.figures.p95Seconds = g.seconds.percentile(95);
    g.figures.seconds = std::move(g.seconds);
}

Report Accumulator::finish()
{
    // A meter whose last load succeeded adds one finalOk to its first load's group and to the
    // total.
    meters_.forEach([&](const MeterTable::State &s) {
        if (s.lastOk) {
            ++groups_[s.group].figures.finalOk;
            ++total_.figures.finalOk;
        }
    });
    Report report;
    report.by = by_;
    report.window = window_;
    report.skipped = skipped_;
    report.records = records_;
    report.memoryBytes = meters_.bytes() + total_.seconds.bytes();
    for (Group &g : groups_) {
        report.memoryBytes += g.seconds.bytes();
        close(g);
        report.groups.push_back(std::move(g.figures));
    }
    close(total_);
    report.total = std::move(total_.figures);
    sortGroups(report.groups);
    setSeries(report, hours_);
    return report;
}

void sortGroups(std::vector<Figures> &groups)
{
    std::sort(groups.begin(), groups.end(), [](const Figures &a, const Figures &b) {
        // Groups without a key come first, then groups by key. Ties are broken the same way by
        // sub-key.
        if (a.keyNull != b.keyNull || a.key != b.key)
            return a.keyNull != b.keyNull ? a.keyNull : a.key < b.key;
        return a.subKeyNull != b.subKeyNull ? a.subKeyNull : a.subKey < b.subKey;
    });
}

void setSeries(Report &report, const std::map<int64_t, SeriesPoint> &hours)
{
    // Hours for a day's work or a shift's, days beyond three days (or as the report is grouped).
    const int64_t span = hours.empty() ? 0 : hours.rbegin()->first - hours.begin()->first;
    // The series is hourly when grouped by hour, or when not grouped by day and the first and last
    // hour bins lie under 72 hours apart. For example, bins 80 hours apart give daily points.
    report.hourly = report.by == GroupBy::hour || (report.by != GroupBy::day && span < 72 * kHourMs);
    report.series.clear();
    for (const auto &[start, point] : hours) {
        // The map iterates hours in order, so bins of one day are adjacent and merge into one
        // point.
        const int64_t bin = report.hourly ? start : floorTo(start, kDayMs);
        if (report.series.empty() || report.series.back().startMs != bin)
            report.series.push_back(SeriesPoint{bin, 0, 0, 0});
        report.series.back().loads += point.loads;
        report.series.back().meters += point.meters;
        report.series.back().firstPass += point.firstPass;
    }
}

}  // namespace kplx::report
