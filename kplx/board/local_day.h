// The board's day: from the local midnight before a moment to the next, in the machine's time
// zone (the plant's clock, not UTC), as a report's window in UTC milliseconds.
#pragma once

#include "kplx/report/accumulator.h"

#include <cstdint>

namespace kplx::board {

report::Window localDay(int64_t nowMs);

}  // namespace kplx::board
