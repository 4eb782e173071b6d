// The station's page as the events build it, and its metrics as Prometheus reads them.
#include "kplx/web/station_view.h"

#include <gtest/gtest.h>

using kplx::Json;
using kplx::web::StationView;

namespace {

Json meter(const char *name, const char *serial, const char *slot)
{
    return Json{{"event", name}, {"time", "2026-12-14T08:00:00.000Z"}, {"serial", serial}, {"location", "1-1"}, {"slot", slot}, {"job", "WO-1"}};
}

Json result(const char *serial, const char *slot, const char *outcome, double seconds)
{
    Json record{{"job", "WO-1"}, {"slot", slot}, {"serial", serial}, {"location", "1-1"}, {"result", outcome},
                {"passed", std::string(outcome) == "ok"}, {"message", std::string("said ") + outcome},
                {"seconds", seconds}, {"time", "2026-12-14T08:00:01.000Z"}, {"dryRun", false}};
    return Json{{"event", "result"}, {"record", record}};
}

const Json *slotNamed(const Json &state, const std::string &key)
{
    for (const Json &s : state["slots"])
        if (s["key"] == key)
            return &s;
    return nullptr;
}

TEST(StationView, SlotsFollowAMeterFromFoundToItsResultAndKeepTheJobsOrder)
{
    StationView view;
    view.showSlots({"B", "A"});
    view.apply(Json{{"event", "start"}, {"station", "line-3"}, {"job", "WO-1"}, {"time", "t0"}});
    view.apply(meter("found", "KP1", "A"));
    Json loading = meter("loading", "KP1", "A");
    loading["attempt"] = 2;
    loading["attempts"] = 3;
    view.apply(loading);
    Json progress = meter("progress", "KP1", "A");
    progress["percent"] = 40;
    view.apply(progress);
    Json state = view.state();
    ASSERT_EQ(2u, state["slots"].size());
    EXPECT_EQ("B", state["slots"][0]["key"]);   // the job's order, not the order meters came in
    EXPECT_EQ("empty", (*slotNamed(state, "B"))["state"]);
    EXPECT_EQ("loading", (*slotNamed(state, "A"))["state"]);
    EXPECT_EQ(40, (*slotNamed(state, "A"))["percent"]);
    EXPECT_EQ(2, (*slotNamed(state, "A"))["attempt"]);

    const uint64_t before = view.version();
    view.apply(result("KP1", "A", "nak", 1.5));
    state = view.state();
    EXPECT_GT(view.version(), before);
    EXPECT_EQ("failed", (*slotNamed(state, "A"))["state"]);
    EXPECT_EQ("said nak", (*slotNamed(state, "A"))["message"]);
    EXPECT_EQ(1u, state["failed"]);
    // The station's own counts, when it says them, stand over the page's.
    view.apply(Json{{"event", "idle"}, {"loads", 7}, {"failed", 2}, {"lastFailure", nullptr}, {"databaseWaiting", 3}});
    state = view.state();
    EXPECT_EQ(7u, state["loaded"]);
    EXPECT_EQ(3, state["databaseWaiting"]);
    EXPECT_EQ("line-3", state["station"]);
}

TEST(StationView, WithoutAJobAMeterIsPlacedByItsPortAndAnUnknownEventChangesNothing)
{
    StationView view;
    Json found{{"event", "found"}, {"serial", nullptr}, {"location", "1-4"}};
    view.apply(found);
    const uint64_t v = view.version();
    view.apply(Json{{"event", "something-new"}});
    EXPECT_EQ(v, view.version());
    EXPECT_EQ("1-4", view.state()["slots"][0]["key"]);
    for (int i = 0; i < 30; ++i)
        view.apply(Json{{"event", "skipped"}, {"serial", "FT" + std::to_string(i)}, {"location", "1-9"}, {"message", "not a meter"}});
    const Json ignored = view.state()["ignored"];
    ASSERT_EQ(StationView::kIgnoredKept, ignored.size());   // bounded: a cable plugged in all day cannot grow it
    EXPECT_EQ("FT29", ignored[0]["serial"]);               // the newest first
}

TEST(StationView, MetricsCountEachLoadOnceWithBucketsThatIncludeTheirBound)
{
    StationView view;
    view.apply(Json{{"event", "start"}, {"station", "line \"3\"\\\n"}});
    view.apply(result("KP1", "A", "ok", 2.0));    // on a bound: in le="2"
    view.apply(result("KP2", "A", "ok", 2.5));
    view.apply(result("KP3", "A", "nak", 999));   // over every bound: in +Inf only
    const std::string m = view.metrics();
    const std::string station = "station=\"line \\\"3\\\"\\\\\\n\"";
    EXPECT_NE(std::string::npos, m.find("kplx_loads_total{" + station + ",job=\"WO-1\",result=\"ok\"} 2\n")) << m;
    EXPECT_NE(std::string::npos, m.find("kplx_loads_total{" + station + ",job=\"WO-1\",result=\"nak\"} 1\n")) << m;
    EXPECT_NE(std::string::npos, m.find("kplx_load_seconds_bucket{" + station + ",job=\"WO-1\",le=\"1\"} 0\n")) << m;
    EXPECT_NE(std::string::npos, m.find("kplx_load_seconds_bucket{" + station + ",job=\"WO-1\",le=\"2\"} 1\n")) << m;
    EXPECT_NE(std::string::npos, m.find("kplx_load_seconds_bucket{" + station + ",job=\"WO-1\",le=\"300\"} 2\n")) << m;
    EXPECT_NE(std::string::npos, m.find("kplx_load_seconds_bucket{" + station + ",job=\"WO-1\",le=\"+Inf\"} 3\n")) << m;
    EXPECT_NE(std::string::npos, m.find("kplx_load_seconds_count{" + station + ",job=\"WO-1\"} 3\n")) << m;
    EXPECT_NE(std::string::npos, m.find("kplx_load_seconds_sum{" + station + ",job=\"WO-1\"} 1003.5\n")) << m;
    EXPECT_EQ(std::string::npos, m.find("kplx_records_waiting")) << "no database: no such gauge";
}

}  // namespace
