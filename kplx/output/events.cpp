// One JSON object a line, flushed, for each event of a run.
#include "kplx/output/events.h"

#include "kplx/platform/host_clock.h"

namespace kplx {

namespace {

Record textOrNull(const std::string &text) { return text.empty() ? Record(nullptr) : Record(text); }

}  // namespace

void EventWriter::write(const Record &event)
{
    const std::string line = event.dump(-1, ' ', false, Record::error_handler_t::replace) + "\n";
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
}

Record event(const char *name) { return Record{{"event", name}, {"time", platform::utcTimestamp()}}; }

Record meterEvent(const char *name, const MeterIdentity &meter, const std::optional<std::string> &job)
{
    Record e = event(name);
    e["serial"] = textOrNull(meter.shownSerial());
    e["location"] = textOrNull(meter.shownLocation());
    if (job) {
        e["slot"] = textOrNull(meter.shownSlot());
        e["job"] = textOrNull(*job);
    }
    return e;
}

Record stoppingEvent(const std::string &cause, const std::string &message)
{
    Record e = event("stopping");
    e["cause"] = cause;
    e["message"] = message;
    return e;
}

Record resultEvent(const Record &record)
{
    Record e = event("result");
    e["record"] = record;
    return e;
}

Record endEvent(int exitCode, const std::string &error, const Record &summary)
{
    Record e = event("end");
    e["exitCode"] = exitCode;
    e["error"] = textOrNull(error);
    e["summary"] = summary;
    return e;
}

}  // namespace kplx
