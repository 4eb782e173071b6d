// Figures added up: the database report's total from its groups, and a grouping in two parts
// (GroupBy::stationJob) rolled up by either part. Every figure adds: a meter counts in the one
// group of its first load, so the rolled-up groups are those a report grouped that way gives.
#pragma once

#include "kplx/report/accumulator.h"

#include <cstdint>
#include <vector>

namespace kplx::report {

// Whether the figures count a load or a refusal (and so have their times).
bool hasRecords(const Figures &f);
// Widens the first and last times to take in [firstMs, lastMs].
void widenTimes(Figures &f, int64_t firstMs, int64_t lastMs);
// Adds `from` into `into`: counts, failures and refusals, times, and the seconds' histogram. The
// median and p95 are left for readPercentiles, once everything is in.
void addFigures(Figures &into, const Figures &from);
void readPercentiles(Figures &f);

// Groups of a grouping in two parts, one per distinct key (bySubKey false) or subKey (true),
// in the report's order, their median and p95 read.
std::vector<Figures> rollUp(const std::vector<Figures> &groups, bool bySubKey);

}  // namespace kplx::report
