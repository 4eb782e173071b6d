// Adds up groups' figures.
#include "kplx/report/figures_sum.h"

#include <algorithm>
#include <map>
#include <utility>

namespace kplx::report {

bool hasRecords(const Figures &f) { return f.loads > 0 || !f.refusals.empty(); }

void widenTimes(Figures &f, int64_t firstMs, int64_t lastMs)
{
    // Before any load or refusal the times are still 0, and taking the min would keep that 0, so
    // the first range replaces them. Example: empty figures widened by [500, 900] give 500 to 900,
    // and then [300, 700] gives 300 to 900.
    const bool seen = hasRecords(f);
    f.firstMs = seen ? std::min(f.firstMs, firstMs) : firstMs;
    f.lastMs = seen ? std::max(f.lastMs, lastMs) : lastMs;
}

void addFigures(Figures &into, const Figures &from)
{
    // Figures without records have no meaningful times, so they do not widen the target's.
    if (hasRecords(from))
        widenTimes(into, from.firstMs, from.lastMs);
    into.meters += from.meters;
    into.loads += from.loads;
    into.ok += from.ok;
    into.firstPass += from.firstPass;
    into.finalOk += from.finalOk;
    into.retries += from.retries;
    for (const auto &[result, n] : from.failures)
        into.failures[result] += n;
    for (const auto &[result, n] : from.refusals)
        into.refusals[result] += n;
    // Merging the histograms lets the sum's median and p95 be read from every value rather than
    // averaged.
    into.seconds.merge(from.seconds);
}

void readPercentiles(Figures &f)
{
    f.medianSeconds = f.seconds.percentile(50);
    f.p95Seconds = f.seconds.percentile(95);
}

std::vector<Figures> rollUp(const std::vector<Figures> &groups, bool bySubKey)
{
    // keyed as the accumulator keys them: "" for no key, "=" before a key
    std::map<std::string, Figures> folded;
    for (const Figures &g : groups) {
        const bool null = bySubKey ? g.subKeyNull : g.keyNull;
        const std::string &key = bySubKey ? g.subKey : g.key;
        // A null key maps to "", which sorts before every "=" key, and it stays apart from a key
        // that is the empty text.
        auto [at, added] = folded.try_emplace(null ? "" : "=" + key);
        if (added) {
            // When bySubKey is set, the subKey is moved into key, and the result's subKey fields
            // stay at their defaults.
            at->second.key = key;
            at->second.keyNull = null;
        }
        addFigures(at->second, g);
    }
    std::vector<Figures> out;
    for (auto &[key, f] : folded) {
        readPercentiles(f);
        out.push_back(std::move(f));
    }
    sortGroups(out);
    return out;
}

}  // namespace kplx::report
