// The station's page (--listen): a sink that sends the station's events, the same as
// --json-lines writes, to the page's server; the server keeps the station's view from them
// and serves it live. Nothing a reader does reaches the station: the events only go out.
#pragma once

#include "kplx/output/event_lines.h"
#include "kplx/web/http_server.h"
#include "kplx/web/station_view.h"

#include <chrono>
#include <optional>
#include <string>

namespace kplx {

class StationPage : public EventLines {
public:
    StationPage(std::optional<std::string> job, ListenSettings where);
    ~StationPage() override;

    bool open(std::string &error) override;   // reads the token and listens: false when it cannot
    void starting(RunStart &start) override;
    void showSlots(const std::vector<std::string> &slots) override;
    void complain(const std::string &) override {}   // the screen says it

private:
    void feed(const Json &event, const std::string &line);
    void sendView();   // on the server's thread

    // The view goes out at most this often: a browser redraws each, and a station's PC is
    // where its page's browser often runs.
    static constexpr std::chrono::milliseconds kViewEvery{250};

    ListenSettings where_;
    web::StationView view_;   // the server's thread's alone
    bool snapshotDue_ = false;
    std::chrono::steady_clock::time_point lastView_{};
    web::HttpServer server_;  // after view_: stopped before it goes
    web::HttpServer::StreamId events_ = 0, snapshots_ = 0;
};

}  // namespace kplx
