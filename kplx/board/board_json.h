// /api/board: the plant's view as JSON, the figures with the keys of kplx report's JSON, every
// text from the table as the table has it (a string is data; the page shows it as text).
#pragma once

#include "kplx/board/plant_view.h"

#include <cstdint>
#include <string>

namespace kplx::board {

// What the board says beside its figures.
struct BoardStatus {
    std::string database;        // the connection as shown: passwords hidden
    unsigned refreshSeconds = 5;
    unsigned silentMinutes = 10;
    std::string problem;         // the last read's, "" when it worked
    int64_t problemSinceMs = 0;  // the first failed read since the last that worked
};

// `view` is null before the first read that worked. A station is silent when its newest
// record is older than silentMinutes at the view's reading.
std::string boardJson(const PlantView *view, const BoardStatus &status, int64_t nowMs);

}  // namespace kplx::board
