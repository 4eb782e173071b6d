// A load's events, each written as it happens.
#include "kplx/output/event_lines.h"

namespace kplx {

// Wraps `out` in an EventWriter, so events go to `out` as lines, and complaints go to `err`.
EventLines::EventLines(std::optional<std::string> job, std::FILE *out, std::FILE *err)
    : EventLines(std::move(job), EventWriter(out), err)
{
}

// The watch's callback holds `this` and hands each meter's phase change to tell(), so loading and
// waiting events go out through this object's writer. watch_ is declared last, so job_ and events_
// are already set when it starts.
EventLines::EventLines(std::optional<std::string> job, EventWriter events, std::FILE *err)
    : job_(std::move(job)), events_(std::move(events)), err_(err),
      watch_([this](const MeterWatch::Meter &m, MeterPhase phase) { tell(m, phase); })
{
}

void EventLines::started(const RunStart &start)
{
    Json e = event("start");
    e["file"] = start.file;
    e["databaseBytes"] = start.database.databaseBytes;
    e["blocks"] = start.database.blocks;
    e["databaseSha256"] = start.database.databaseSha256;
    e["dryRun"] = start.dryRun;
    e["station"] = start.station;
    e["kplxVersion"] = start.kplxVersion;
    e["watch"] = start.watch;
    // Without a job, "job" is still present, as null.
    e["job"] = start.job ? Json(*start.job) : Json(nullptr);
    // "page" appears only when one is given.
    if (!start.page.empty())
        e["page"] = start.page;
    events_.write(e);
}

void EventLines::refused(int exitCode, const std::string &error) { events_.write(endEvent(exitCode, error, nullptr)); }

void EventLines::meterStarted(const std::string &name, const MeterProgress &progress, const MeterIdentity &meter)
{
    // The meter is watched from here on, so its waiting, loading and progress events come after
    // this "found".
    watch_.add(name, progress, meter);
    events_.write(meterEvent("found", meter, job_));
}

void EventLines::meterEnded(const MeterProgress &progress, const MeterReport &report)
{
    writeSteps();   // its last progress events come before its result
    // Only after its steps are written does the watch learn that the meter ended.
    watch_.ended(progress, report);
}

void EventLines::skipped(const MeterReport &report)
{
    Json e = meterEvent("skipped", report, job_);
    e["message"] = fullMessage(report);
    events_.write(e);
}

void EventLines::result(const MeterReport &, const Record &record) { events_.write(resultEvent(record)); }

void EventLines::namedByError(const Record &record) { events_.write(resultEvent(record)); }

void EventLines::complain(const std::string &text)
{
    // A null err_ drops complaints.
    if (!err_)
        return;
    std::fprintf(err_, "kplx: %s\n", text.c_str());
    // Flushed, so the complaint appears at once next to the flushed events.
    std::fflush(err_);
}

void EventLines::idle(const IdleState &state)
{
    Json e = event("idle");
    e["loads"] = state.loads;
    e["failed"] = state.failed;
    e["lastFailure"] = state.lastFailure;
    if (state.databaseWaiting)
        e["databaseWaiting"] = *state.databaseWaiting;
    events_.write(e);
}

void EventLines::stopping(const std::string &cause, const std::string &text) { events_.write(stoppingEvent(cause, text)); }

void EventLines::database(const DatabaseNews &news)
{
    Json e = event("database");
    e["message"] = news.text;
    e["waiting"] = news.waiting;
    events_.write(e);
}

void EventLines::ended(const RunEnd &end) { events_.write(endEvent(end.exitCode, end.error, end.summary)); }

void EventLines::tell(const MeterWatch::Meter &m, MeterPhase phase)
{
    const uint32_t attempts = m.progress->attempts;
    // Loading writes its own event with this attempt and the total allowed, then stops.
    if (phase == MeterPhase::loading) {
        Json e = meterEvent("loading", m.meter, job_);
        e["attempt"] = m.attempt;
        e["attempts"] = attempts;
        events_.write(e);
        return;
    }
    Json e = meterEvent("waiting", m.meter, job_);
    // Queued means waiting for a slot. Any other phase that is not loading is reported as waiting
    // for a retry.
    e["for"] = phase == MeterPhase::queued ? "slot" : "retry";
    e["message"] = phaseWords(phase, m.attempt, attempts);
    events_.write(e);
}

void EventLines::writeSteps()
{
    // look() calls this once for each tenth of the blocks a meter has passed since the last look.
    watch_.look(blocks_, [this](const MeterWatch::Meter &m, uint32_t decile) {
        Json e = meterEvent("progress", m.meter, job_);
        e["attempt"] = m.attempt;
        e["percent"] = decile * 10;
        // Rounded up in 64 bits. For 95 blocks at decile 3: (285 + 9) / 10 = 29. At decile 10 it
        // is exactly 95.
        e["blocksSent"] = static_cast<uint32_t>((uint64_t{blocks_} * decile + 9) / 10);
        e["blocks"] = blocks_;
        events_.write(e);
    });
}

}  // namespace kplx
