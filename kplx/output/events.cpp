// One JSON object a line, flushed, for each event of a run.
#include "kplx/output/events.h"

#include "kplx/platform/host_clock.h"

namespace kplx {

namespace {

// Empty text becomes JSON null, so a missing serial, location, slot, job or error reads null
// rather than "".
Json textOrNull(const std::string &text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

void EventWriter::write(const Json &event)
{
    // With no indent, the dump is a single line. Invalid UTF-8 in a string is replaced instead of
    // throwing.
    const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (to_)
        return to_(event, line);
    std::fputs((line + "\n").c_str(), out_);
    // Flushed per event, so a reader sees each one at once.
    std::fflush(out_);
}

Json event(const char *name) { return Json{{"event", name}, {"time", platform::utcTimestamp()}}; }

Json meterEvent(const char *name, const MeterIdentity &meter, const std::optional<std::string> &job)
{
    Json e = event(name);
    e["serial"] = textOrNull(meter.shownSerial());
    e["location"] = textOrNull(meter.shownLocation());
    // Slot and job appear only when a job is given, with the slot null if the meter has none.
    if (job) {
        e["slot"] = textOrNull(meter.shownSlot());
        e["job"] = textOrNull(*job);
    }
    return e;
}

Json stoppingEvent(const std::string &cause, const std::string &message)
{
    Json e = event("stopping");
    e["cause"] = cause;
    e["message"] = message;
    return e;
}

Json resultEvent(const Record &record)
{
    Json e = event("result");
    e["record"] = record;
    return e;
}

Json endEvent(int exitCode, const std::string &error, const Json &summary)
{
    Json e = event("end");
    e["exitCode"] = exitCode;
    e["error"] = textOrNull(error);
    e["summary"] = summary;
    return e;
}

}  // namespace kplx
