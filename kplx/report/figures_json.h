// A group's figures and a point of the series as the report's JSON has them, for whoever shows
// the same figures elsewhere (kplx board's /api/board) with the same keys and values.
#pragma once

#include "kplx/common/record_fields.h"
#include "kplx/report/accumulator.h"

namespace kplx::report {

// meters, loads, ok, failed, firstPass, firstPassYield, ... lastTime (docs/report.md).
Json figuresJson(const Figures &f);
// start, loads, meters, firstPass, firstPassYield.
Json seriesPointJson(const SeriesPoint &p);

}  // namespace kplx::report
