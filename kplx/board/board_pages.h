// The board as its server shows it: the last view read and the last read's problem, kept for
// the pages (/, /board.js, /board.css, /api/board, /metrics), which the server's thread answers
// while reads go on elsewhere. A failed read keeps the last good view and says why.
#pragma once

#include "kplx/board/board_json.h"
#include "kplx/board/plant_view.h"
#include "kplx/platform/threads.h"
#include "kplx/web/http_server.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kplx::board {

class Board {
public:
    // `status` gives the database as shown and the settings; `clock` is now in UTC ms.
    Board(BoardStatus status, std::function<int64_t()> clock);

    // Before server.start().
    void serve(web::HttpServer &server);

    // What a read gave, from any thread.
    void readOk(PlantView view);
    void readFailed(const std::string &problem, int64_t atMs);

    std::string json() const;      // /api/board's answer now
    std::string metrics() const;   // /metrics'

private:
    struct Now {
        std::shared_ptr<const PlantView> view;
        BoardStatus status;
    };
    Now now() const;

    std::function<int64_t()> clock_;
    mutable platform::Mutex mutex_;
    std::shared_ptr<const PlantView> view_;
    BoardStatus status_;
};

// UTC ms from the system's clock.
int64_t systemClockMs();

}  // namespace kplx::board
