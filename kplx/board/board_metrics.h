// /metrics: the day's loads and load times by station and job in Prometheus' text format, from
// the same figures the page shows, and whether the database answered.
#pragma once

#include "kplx/board/plant_view.h"

#include <string>

namespace kplx::board {

// `view` is null before the first read that worked; `databaseUp` is whether the last read did.
std::string boardMetrics(const PlantView *view, bool databaseUp);

}  // namespace kplx::board
