// What kplx board shows of the plant, as read at one moment: the day's figures (the report's,
// by station and job), and every station with each slot's last records. Plain values.
#pragma once

#include "kplx/report/accumulator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kplx::board {

// One record of a slot, as the table has it.
struct LastLoad {
    std::string serial;
    bool serialNull = false;
    std::string result;
    std::string time;      // the record's UTC text
    std::string message;
};

struct SlotView {
    std::string slot;
    bool slotNull = false;          // the station's records without a slot
    std::vector<LastLoad> last;     // newest first, at most kLastLoads
};

struct StationView {
    std::string name;
    std::string lastTime;           // its newest record's time; "" when none reads as a time
    int64_t lastMs = 0;
    std::vector<SlotView> slots;    // in order, those without a slot last
};

struct PlantView {
    int64_t readAtMs = 0;           // when it was read (UTC ms)
    double readSeconds = 0;         // how long reading took
    report::Report day;             // GroupBy::stationJob over the day's window
    std::vector<StationView> stations;   // every station of the table, in order
};

}  // namespace kplx::board
