// The schema-1 record of a meter, its fields in the documented order.
#include "kplx/common/meter_record.h"

#include "kplx/common/device_text.h"
#include "kplx/platform/host_clock.h"
#include "kplx/platform/random_id.h"

#include <cmath>

namespace kplx {

namespace {

Record textOrNull(bool known, const std::string &text) { return known ? Record(text) : Record(nullptr); }
Record msOrNull(int ms) { return ms >= 0 ? Record(ms) : Record(nullptr); }

Record attemptsOf(const MeterReport &r)
{
    Record attempts = Record::array();
    for (const AttemptReport &a : r.attempts)
        attempts.push_back(Record{{"result", outcomeName(a.outcome)},
                                  {"message", a.message},
                                  {"framesSent", a.framesSent},
                                  {"seconds", milliRounded(a.seconds)}});
    return attempts;
}

// Whether the latency timer was put back: null when kplx changed nothing, and for a bridge
// unplugged meanwhile, whose settings went with it.
Record restoredOf(const MeterReport &r)
{
    const TuningReport &t = r.tuning;
    const bool changed = r.tuned && t.latencyFoundMs >= 0 && t.latencyMs != t.latencyFoundMs;
    return changed && r.outcome != Outcome::unplugged ? Record(t.restored) : Record(nullptr);
}

}  // namespace

double milliRounded(double seconds) { return std::round(seconds * 1000) / 1000; }

Record meterRecord(const RecordContext &c, const MeterReport &r, const std::string &id, const std::string &utcTime)
{
    return Record{{"schema", kRecordSchema},
                  {"id", id},
                  {"time", utcTime},
                  {"station", shownText(c.station)},
                  {"kplxVersion", c.kplxVersion},
                  {"job", textOrNull(!c.job.empty(), shownText(c.job))},
                  {"slot", textOrNull(!r.slot.empty(), shownText(r.slot))},
                  {"file", shownText(c.file)},
                  {"databaseBytes", c.databaseKnown ? Record(c.databaseBytes) : Record(nullptr)},
                  {"databaseSha256", textOrNull(c.databaseKnown, c.databaseSha256)},
                  {"serial", textOrNull(!r.serial.empty(), shownText(r.serial))},
                  {"location", textOrNull(!r.location.empty(), shownText(r.location))},
                  {"versionAsked", r.versionAsked},
                  {"meterVersion", textOrNull(r.versionAsked && r.hasVersion, shownText(r.version))},
                  {"result", outcomeName(r.outcome)},
                  {"passed", succeeded(r.outcome)},
                  {"exitCode", exitCodeOf(r.outcome)},
                  {"message", fullMessage(r)},
                  {"framesSent", r.framesSent},
                  {"attempts", attemptsOf(r)},
                  {"seconds", milliRounded(r.seconds)},
                  {"latencyMs", r.tuned ? msOrNull(r.tuning.latencyMs) : Record(nullptr)},
                  {"latencyFoundMs", r.tuned ? msOrNull(r.tuning.latencyFoundMs) : Record(nullptr)},
                  {"latencyRestored", restoredOf(r)},
                  {"tuningProblem", textOrNull(r.tuned && !r.tuning.problem.empty(), r.tuning.problem)},
                  {"dryRun", c.dryRun}};
}

Record newMeterRecord(const RecordContext &context, const MeterReport &report)
{
    return meterRecord(context, report, report.recordId.empty() ? platform::newRecordId() : report.recordId,
                       platform::utcTimestamp());
}

}  // namespace kplx
