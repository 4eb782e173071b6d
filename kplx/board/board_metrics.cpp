// The figures of each station and job as Prometheus' samples.
#include "kplx/board/board_metrics.h"

#include "kplx/web/metrics_text.h"

namespace kplx::board {

namespace {

// A job of none is "", which Prometheus takes as no label.
web::Labels labelsOf(const report::Figures &g) { return {{"station", g.key}, {"job", g.subKey}}; }

// Writes one counter sample per station, job and result. The ok sample is written only when
// nonzero, and each failure result gets its own sample. The same labels vector is reused: its last
// pair, the result label, is overwritten in place, so station, job and result always come in the
// same order.
void loads(const PlantView &view, web::MetricsText &out)
{
    out.family("kplx_loads_total", "counter",
               "Loads since the local midnight by station, job and result, from the plant's database (back to 0 each day).");
    for (const report::Figures &g : view.day.groups) {
        web::Labels labels = labelsOf(g);
        labels.emplace_back("result", report::kResultOk);
        if (g.ok > 0)
            out.sample("kplx_loads_total", labels, double(g.ok));
        for (const auto &[result, n] : g.failures) {
            labels.back().second = result;
            out.sample("kplx_loads_total", labels, double(n));
        }
    }
}

// Each group's ok-load seconds become one histogram, skipping groups with none. atMost is
// cumulative, so each bucket is the difference from the bound before it. With bounds 1 and 5,
// atMost 2 and 7, and a count of 9, the buckets are 2 and 5, and the 2 above the last bound go in
// separately.
void seconds(const PlantView &view, web::MetricsText &out)
{
    out.family("kplx_load_seconds", "histogram", "The seconds of the ok loads since the local midnight by station and job.");
    const std::vector<double> &bounds = web::loadSecondsBounds();
    for (const report::Figures &g : view.day.groups) {
        if (g.seconds.count() == 0)
            continue;
        std::vector<uint64_t> counts;
        uint64_t below = 0;
        for (double bound : bounds) {
            const uint64_t atMost = g.seconds.atMost(bound);
            counts.push_back(atMost - below);
            below = atMost;
        }
        out.histogram("kplx_load_seconds", labelsOf(g), bounds, counts, g.seconds.count() - below, g.seconds.sum());
    }
}

}  // namespace

std::string boardMetrics(const PlantView *view, bool databaseUp)
{
    web::MetricsText out;
    out.family("kplx_board_database_up", "gauge", "1 when the board's last read of the plant's database worked.");
    // Written before the null check, so even a board that has never read the database answers with
    // this one gauge.
    out.sample("kplx_board_database_up", {}, databaseUp ? 1 : 0);
    if (view == nullptr)
        return out.text();
    loads(*view, out);
    seconds(*view, out);
    out.family("kplx_station_last_record_timestamp_seconds", "gauge", "When each station's newest record was made.");
    for (const StationView &s : view->stations)
        if (!s.lastTime.empty())
            out.sample("kplx_station_last_record_timestamp_seconds", {{"station", s.name}}, double(s.lastMs) / 1000);
    return out.text();
}

}  // namespace kplx::board
