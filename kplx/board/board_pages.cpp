// The board's state behind a mutex, and its pages: the view is shared, never copied, and each
// answer is made from it on the server's thread.
#include "kplx/board/board_pages.h"

#include "kplx/board/board_metrics.h"
#include "kplx/web/metrics_text.h"
#include "kplx/web/page_assets.h"

#include <chrono>

namespace kplx::board {

// Milliseconds since the Unix epoch, the same scale as a view's readAtMs.
int64_t systemClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Board::Board(BoardStatus status, std::function<int64_t()> clock) : clock_(std::move(clock)), status_(std::move(status)) {}

void Board::serve(web::HttpServer &server)
{
    web::serveAsset(server, "/", "board.html");
    web::serveAsset(server, "/board.js", "board.js");
    web::serveAsset(server, "/board.css", "board.css");
    server.page("/api/board", [this](const web::Request &) {
        return web::Reply{200, "application/json; charset=utf-8", json(), {}};
    });
    server.page("/metrics", [this](const web::Request &) { return web::Reply{200, web::kMetricsType, metrics(), {}}; });
}

void Board::readOk(PlantView view)
{
    // The view is made shared before the lock is taken, so the lock covers only the pointer swap.
    // A page still holding the previous view keeps it alive until it finishes.
    auto shared = std::make_shared<const PlantView>(std::move(view));
    platform::Locked lock(mutex_);
    view_ = std::move(shared);
    status_.problem.clear();
}

void Board::readFailed(const std::string &problem, int64_t atMs)
{
    platform::Locked lock(mutex_);
    // The since time is set only by the first failure after a success, because readOk clears the
    // problem; repeated failures keep the original start.
    if (status_.problem.empty())
        status_.problemSinceMs = atMs;
    status_.problem = problem;
}

// Copies the pointer and the status under the lock, so json() and metrics() build their text
// outside it while reads go on.
Board::Now Board::now() const
{
    platform::Locked lock(mutex_);
    return Now{view_, status_};
}

std::string Board::json() const
{
    const Now n = now();
    return boardJson(n.view.get(), n.status, clock_());
}

std::string Board::metrics() const
{
    const Now n = now();
    // Up needs a view as well, because before any read the problem is empty but no read has yet
    // worked.
    return boardMetrics(n.view.get(), n.status.problem.empty() && n.view != nullptr);
}

}  // namespace kplx::board
