// kplx board's reads: one at once, then one every refresh period, until a stop is asked
// (Ctrl-C, SIGTERM: platform/interrupt.h). The pages answer meanwhile from what was last read.
#pragma once

#include "kplx/board/board_pages.h"
#include "kplx/board/plant_reader.h"

namespace kplx::board {

// One read at `nowMs` of the local day holding it, told to `board`.
void refreshOnce(PlantReader &reader, Board &board, int64_t nowMs);

void refreshUntilStopped(PlantReader &reader, Board &board, unsigned refreshSeconds);

}  // namespace kplx::board
