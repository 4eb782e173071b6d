// Reads on the command's own thread; the stop is looked at every tenth of a second, and a read
// under way finishes first (the driver's login and query timeouts bound it).
#include "kplx/board/refresh_loop.h"

#include "kplx/board/local_day.h"
#include "kplx/platform/interrupt.h"
#include "kplx/platform/threads.h"

#include <chrono>

namespace kplx::board {

void refreshOnce(PlantReader &reader, Board &board, int64_t nowMs)
{
    PlantView view;
    std::string problem;
    if (reader.read(nowMs, localDay(nowMs), view, problem))
        board.readOk(std::move(view));
    else
        board.readFailed(problem, nowMs);
}

void refreshUntilStopped(PlantReader &reader, Board &board, unsigned refreshSeconds)
{
    using Clock = std::chrono::steady_clock;
    constexpr unsigned kLookMs = 100;
    while (!platform::interrupted()) {
        const Clock::time_point next = Clock::now() + std::chrono::seconds(refreshSeconds);
        refreshOnce(reader, board, systemClockMs());
        while (!platform::interrupted() && Clock::now() < next)
            platform::sleepMs(kLookMs);
    }
}

}  // namespace kplx::board
