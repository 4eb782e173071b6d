// Serves the station's page: / and its files, /api/station, /api/station/stream (the view
// after each change), /events (the events as they are) and /metrics.
#include "kplx/session/station_page.h"

#include "kplx/web/metrics_text.h"
#include "kplx/web/page_assets.h"
#include "kplx/web/token_file.h"

namespace kplx {

namespace {

std::string jsonText(const Json &value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

StationPage::StationPage(std::optional<std::string> job, ListenSettings where)
    : EventLines(std::move(job), EventWriter([this](const Json &e, const std::string &line) { feed(e, line); }), nullptr),
      where_(std::move(where))
{
    web::serveAsset(server_, "/", "station.html");
    web::serveAsset(server_, "/station.js", "station.js");
    web::serveAsset(server_, "/station.css", "station.css");
    server_.page("/api/station", [this](const web::Request &) {
        return web::Reply{200, "application/json", jsonText(view_.state()), {}};
    });
    server_.page("/metrics", [this](const web::Request &) { return web::Reply{200, web::kMetricsType, view_.metrics(), {}}; });
    events_ = server_.stream("/events");
    snapshots_ = server_.stream("/api/station/stream", [this] { return jsonText(view_.state()); });
}

StationPage::~StationPage() { server_.stop(); }

bool StationPage::open(std::string &error)
{
    web::Access access;
    if (!web::readAccess(where_, access, error))
        return false;
    if (server_.start(where_, access, error))
        return true;
    error = "the station's page: " + error;
    return false;
}

void StationPage::starting(RunStart &start) { start.page = "http://" + server_.address() + "/"; }

void StationPage::showSlots(const std::vector<std::string> &slots)
{
    EventLines::showSlots(slots);
    server_.post([this, slots] { view_.showSlots(slots); });
}

// On the station's thread: the event goes out as it is, and the view after it, at once when the
// last went out long enough ago, else once when it is time, with every event since.
void StationPage::feed(const Json &event, const std::string &line)
{
    server_.publish(events_, line);
    server_.post([this, event] {
        view_.apply(event);
        if (snapshotDue_)
            return;
        snapshotDue_ = true;
        const auto since = std::chrono::steady_clock::now() - lastView_;
        if (since >= kViewEvery)
            return server_.post([this] { sendView(); });
        server_.after(std::chrono::duration_cast<std::chrono::milliseconds>(kViewEvery - since), [this] { sendView(); });
    });
}

void StationPage::sendView()
{
    snapshotDue_ = false;
    lastView_ = std::chrono::steady_clock::now();
    server_.publish(snapshots_, jsonText(view_.state()));
}

}  // namespace kplx
