// The schema-1 record of a meter, its fields in the order of the record's table.
#include "kplx/common/meter_record.h"

#include "kplx/common/device_text.h"
#include "kplx/platform/host_clock.h"
#include "kplx/platform/random_id.h"

#include <cmath>

namespace kplx {

namespace {

Record textOrNull(bool known, const std::string &text) { return known ? Record(text) : Record(nullptr); }
// A negative ms is taken as unknown and becomes null.
Record msOrNull(int ms) { return ms >= 0 ? Record(ms) : Record(nullptr); }

// Builds one object per attempt, in the order of r.attempts.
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
    // A change counts only when kplx tuned, the latency it found is known, and the latency it set
    // differs. For example, found 16 and set 2 gives `restored`, while found 2 and set 2 gives
    // null.
    const bool changed = r.tuned && t.latencyFoundMs >= 0 && t.latencyMs != t.latencyFoundMs;
    return changed && r.outcome != Outcome::unplugged ? Record(t.restored) : Record(nullptr);
}

}  // namespace

// For example, 1.23456 s becomes 1.235.
double milliRounded(double seconds) { return std::round(seconds * 1000) / 1000; }

namespace {

// One field's value, null where the table lets it be and it is unknown.
Record fieldValue(RecordField f, const RecordContext &c, const MeterReport &r, const std::string &id,
                  const std::string &utcTime)
{
    switch (f) {
    case RecordField::schema: return kRecordSchema;
    case RecordField::id: return id;
    case RecordField::time: return utcTime;
    case RecordField::station: return shownText(c.station);
    case RecordField::kplxVersion: return c.kplxVersion;
    case RecordField::job: return textOrNull(!c.job.empty(), shownText(c.job));
    case RecordField::slot: return textOrNull(!r.slot.empty(), shownText(r.slot));
    case RecordField::file: return shownText(c.file);
    // The size and the digest are null together unless FILE was read.
    case RecordField::databaseBytes: return c.databaseKnown ? Record(c.databaseBytes) : Record(nullptr);
    case RecordField::databaseSha256: return textOrNull(c.databaseKnown, c.databaseSha256);
    case RecordField::serial: return textOrNull(!r.serial.empty(), shownText(r.serial));
    case RecordField::location: return textOrNull(!r.location.empty(), shownText(r.location));
    case RecordField::versionAsked: return r.versionAsked;
    // The version is null unless it was both asked for and given.
    case RecordField::meterVersion: return textOrNull(r.versionAsked && r.hasVersion, shownText(r.version));
    case RecordField::result: return outcomeName(r.outcome);
    case RecordField::passed: return succeeded(r.outcome);
    case RecordField::exitCode: return exitCodeOf(r.outcome);
    case RecordField::message: return fullMessage(r);
    case RecordField::framesSent: return r.framesSent;
    case RecordField::attempts: return attemptsOf(r);
    case RecordField::seconds: return milliRounded(r.seconds);
    // Null when not tuned, or when the value is negative.
    case RecordField::latencyMs: return r.tuned ? msOrNull(r.tuning.latencyMs) : Record(nullptr);
    case RecordField::latencyFoundMs: return r.tuned ? msOrNull(r.tuning.latencyFoundMs) : Record(nullptr);
    case RecordField::latencyRestored: return restoredOf(r);
    case RecordField::tuningProblem: return textOrNull(r.tuned && !r.tuning.problem.empty(), r.tuning.problem);
    case RecordField::dryRun: return c.dryRun;
    }
    // Reached only for a value that no case above covers.
    return nullptr;   // a field added to the table and not here: record_schema_test names it
}

}  // namespace

// Keys are emplaced in kRecordFields order, one per field of the table.
Record meterRecord(const RecordContext &c, const MeterReport &r, const std::string &id, const std::string &utcTime)
{
    Record record = Record::object();
    for (const FieldInfo &f : kRecordFields)
        record.emplace(f.key, fieldValue(f.field, c, r, id, utcTime));
    return record;
}

Record newMeterRecord(const RecordContext &context, const MeterReport &report)
{
    // A report that already carries a record id keeps it. Otherwise a new random id is made. The
    // time is always taken now.
    return meterRecord(context, report, report.recordId.empty() ? platform::newRecordId() : report.recordId,
                       platform::utcTimestamp());
}

}  // namespace kplx
