// The report's parts that carry its correctness: reading a record, times, the percentiles, the
// meters' table and the log reader's line handling.
#include "kplx/report/figures_json.h"
#include "kplx/report/figures_sum.h"
#include "kplx/report/log_source.h"
#include "kplx/report/meter_table.h"
#include "kplx/report/seconds_histogram.h"
#include "kplx/report/utc_time.h"
#include "kplx_run.h"
#include "report_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kplx::report;

namespace {

// Parses a line and fails the test, showing parseRecordLine's reason and the line, if it is
// refused; the record is returned either way.
ReportRecord parsed(const std::string &line)
{
    ReportRecord r;
    std::string why;
    EXPECT_TRUE(parseRecordLine(line, r, why)) << why << ": " << line;
    return r;
}

// The opposite of parsed: the line must be refused, and the reason parseRecordLine gave is
// returned so a test can compare its wording.
std::string refused(const std::string &line)
{
    ReportRecord r;
    std::string why;
    EXPECT_FALSE(parseRecordLine(line, r, why)) << line;
    return why;
}

TEST(RecordLine, TakesWhatAReportNeeds)
{
    const ReportRecord r = parsed(kplxtest::recordLine({"06:00:00.250", "st-A", "WO-1", "A1", "M1", "ok", 3, 7.5}));
    // 1797141600250 is 2026-12-13T06:00:00.250Z in milliseconds since the epoch: 20800 days of
    // 86400000 ms, plus six hours, plus 250 ms.
    EXPECT_EQ(1797141600250, r.timeMs);
    EXPECT_EQ("st-A", r.station);
    EXPECT_TRUE(r.hasJob && r.hasSlot && r.hasSerial);
    EXPECT_EQ("M1", r.serial);
    EXPECT_EQ(3u, r.attempts);   // the attempts array's elements, not their inner objects
    EXPECT_EQ(7.5, r.seconds);
    const ReportRecord none = parsed(kplxtest::recordLine({"06:00:00.000", "st-A", std::nullopt, std::nullopt,
                                                           std::nullopt, "port-error", 0, 0.2}));
    EXPECT_FALSE(none.hasJob || none.hasSlot || none.hasSerial);
    // A record with no serial gets its own kind, whatever its result.
    EXPECT_EQ(Kind::noSerial, kindOf(none));
}

TEST(RecordLine, ReadsTheLogFromBeforeTheSchema)
{
    // As kplx wrote --log before records had a schema, an id, a job or a slot.
    const ReportRecord r = parsed(
        R"({"time":"2026-12-10T18:04:51.935Z","station":"line-3","kplxVersion":"1.0.0","file":"meter.exe","databaseBytes":70085,"databaseSha256":"708e","serial":"KP000101","location":"1-2.1","meterVersion":"KPLX Meter V2.10","result":"ok","message":"loaded","attempts":[{"result":"ok","message":"loaded","framesSent":550,"seconds":7.713}],"seconds":7.716,"latencyMs":2,"dryRun":false})");
    // An old record without job or slot still reads its serial, and its one attempt makes it a
    // load.
    EXPECT_EQ("KP000101", r.serial);
    EXPECT_FALSE(r.hasJob);
    EXPECT_EQ(1u, r.attempts);
    EXPECT_EQ(Kind::load, kindOf(r));
}

TEST(RecordLine, ALineThatIsNotARecordSaysWhy)
{
    // Both an unclosed object and text after a closed one are refused with the same reason, so the
    // parser must take the whole line.
    EXPECT_EQ("not JSON", refused(R"({"time":"2026-12-13T06:00:00Z","result":"ok")"));
    EXPECT_EQ("not JSON", refused(R"({"time":"2026-12-13T06:00:00Z","result":"ok"} trailing)"));
    EXPECT_EQ("not a JSON object", refused(R"(["time","2026-12-13T06:00:00Z"])"));
    EXPECT_EQ("not a JSON object", refused("42"));
    // The result is checked before the time here: this line has a time but no result.
    EXPECT_EQ("it has no result", refused(R"({"time":"2026-12-13T06:00:00Z","serial":"M1"})"));
    EXPECT_EQ("it has no time", refused(R"({"result":"ok"})"));
    EXPECT_EQ("time is not a UTC time such as 2026-12-13T12:34:56.789Z",
              refused(R"({"time":"2026-12-13 06:00:00","result":"ok"})"));
    EXPECT_EQ("serial has a value of the wrong type", refused(R"({"time":"2026-12-13T06:00:00Z","result":"ok","serial":17})"));
    EXPECT_EQ("attempts has a value of the wrong type",
              refused(R"({"time":"2026-12-13T06:00:00Z","result":"ok","attempts":2})"));
    EXPECT_EQ("dryRun has a value of the wrong type",
              refused(R"({"time":"2026-12-13T06:00:00Z","result":"ok","dryRun":"no"})"));
    // Fields it does not use may hold anything; its own fields nested elsewhere are not its own.
    const ReportRecord r = parsed(
        R"({"time":"2026-12-13T06:00:00Z","result":"ok","x":{"serial":5,"attempts":[1,2]},"tuning":[{"a":1}],"serial":"M1"})");
    EXPECT_EQ("M1", r.serial);
    EXPECT_EQ(0u, r.attempts);
}

TEST(RecordKinds, WhatCountsAsALoad)
{
    ReportRecord r = parsed(kplxtest::recordLine({"06:00:00.000", "s", "J", "A1", "M1", "ok", 1, 7}));
    EXPECT_EQ(Kind::load, kindOf(r));
    // Every failed result is still a load, so it counts in loads and yields.
    for (const char *failure : {"nak", "silent", "unplugged", "interrupted", "port-error", "busy", "wrong-version", "unchecked"}) {
        r.result = failure;
        EXPECT_EQ(Kind::load, kindOf(r)) << failure;
    }
    for (const char *refusal : {"already-loaded", "quota-reached"}) {
        r.result = refusal;
        EXPECT_EQ(Kind::refusal, kindOf(r)) << refusal;
    }
    r.result = "not-a-meter";
    EXPECT_EQ(Kind::notMeter, kindOf(r));
    r.result = "ignored";
    EXPECT_EQ(Kind::ignored, kindOf(r));
    r.result = "ok";
    r.dryRun = true;
    EXPECT_EQ(Kind::dryRun, kindOf(r));   // whatever its result
}

TEST(UtcTime, RecordTimes)
{
    int64_t ms = 0;
    // The epoch itself must parse to 0.
    ASSERT_TRUE(parseRecordTime("1970-01-01T00:00:00.000Z", ms));
    EXPECT_EQ(0, ms);
    // 2028 is a leap year, so its Feb 29 parses and formats back unchanged.
    ASSERT_TRUE(parseRecordTime("2028-02-29T23:59:59.999Z", ms));
    EXPECT_EQ("2028-02-29T23:59:59.999Z", isoTime(ms));
    ASSERT_TRUE(parseRecordTime("2026-12-13T06:00:00Z", ms));
    // One fractional digit is tenths: .5 becomes 500 ms.
    ASSERT_TRUE(parseRecordTime("2026-12-13T06:00:00.5Z", ms));
    EXPECT_EQ("2026-12-13T06:00:00.500Z", isoTime(ms));
    // Refused in turn: Feb 29 in a common year, month 13, hour 24, no Z, an offset, a dot without
    // digits, a date alone and the empty string.
    for (const char *bad : {"2027-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-13T24:00:00Z", "2026-12-13T06:00:00",
                            "2026-12-13T06:00:00+01:00", "2026-12-13T06:00:00.Z", "2026-12-13", ""})
        EXPECT_FALSE(parseRecordTime(bad, ms)) << bad;
    // Negative times are formatted too: -1 ms is the last millisecond of 1969.
    EXPECT_EQ("1969-12-31T23:59:59.999Z", isoTime(-1));
    EXPECT_EQ("1969-12-31T23", hourText(-1));   // a bin starts at or before its time
}

TEST(UtcTime, SinceAndUntil)
{
    int64_t day = 0, ms = 0;
    std::string problem;
    // A date alone means its midnight.
    ASSERT_TRUE(parseUserTime("2026-12-13", day, problem));
    EXPECT_EQ("2026-12-13T00:00:00.000Z", isoTime(day));
    for (const auto &[text, iso] : {std::pair{"2026-12-13T06", "2026-12-13T06:00:00.000Z"},
                                    std::pair{"2026-12-13 06:30", "2026-12-13T06:30:00.000Z"},
                                    std::pair{"2026-12-13T06:30:15Z", "2026-12-13T06:30:15.000Z"},
                                    std::pair{"2026-12-13T06:30:15.25", "2026-12-13T06:30:15.250Z"}}) {
        ASSERT_TRUE(parseUserTime(text, ms, problem)) << text << ": " << problem;
        EXPECT_EQ(iso, isoTime(ms));
    }
    // An offset is refused, and the problem text says why.
    EXPECT_FALSE(parseUserTime("2026-12-13T06:30-05:00", ms, problem));
    EXPECT_NE(std::string::npos, problem.find("without an offset"));
    for (const char *bad : {"13.12.2026", "2026-12-13T6", "2026-12-13T06:3", "2026-12-32", "yesterday", ""})
        EXPECT_FALSE(parseUserTime(bad, ms, problem)) << bad;
}

TEST(SecondsHistogram, NearestRankAtOneMillisecond)
{
    SecondsHistogram h;
    // With no values, a percentile is negative.
    EXPECT_LT(h.percentile(50), 0);
    for (double s : {7.716, 7.715, 7.717, 14.402})
        h.add(s);
    EXPECT_EQ(7.716, h.percentile(50));   // rank 2 of 4
    EXPECT_EQ(14.402, h.percentile(95));  // rank 4
    // Nearest rank for p1 of 4 values is ceil(0.04) = 1, the smallest.
    EXPECT_EQ(7.715, h.percentile(1));
    // 100 values 1..100 ms: p95 is the 95th.
    SecondsHistogram hundred;
    // Added in descending order, so the result cannot depend on the order of adds.
    for (int i = 100; i >= 1; --i)
        hundred.add(i / 1000.0);
    // Ranks are ceil(p/100 × 100): p95 is the 95th value, 95 ms; p50 the 50th, 50 ms.
    EXPECT_EQ(0.095, hundred.percentile(95));
    EXPECT_EQ(0.05, hundred.percentile(50));
    // Unknown times are no values; one beyond the bound counts as the bound.
    SecondsHistogram odd;
    // A negative time and a NaN are both dropped, so the count stays 0.
    odd.add(-1);
    odd.add(std::nan(""));
    EXPECT_EQ(0u, odd.count());
    odd.add(1e9);
    // 1e9 seconds is past the bound, so it is counted at kBoundMs, and the only value is the
    // median.
    EXPECT_EQ(SecondsHistogram::kBoundMs / 1000.0, odd.percentile(50));
}

TEST(SecondsHistogram, StaysSmallWhateverTheCount)
{
    SecondsHistogram h;
    for (int i = 0; i < 200000; ++i)
        h.add(7.6 + (i % 400) / 1000.0);   // a healthy station: within 0.4 s
    EXPECT_EQ(200000u, h.count());
    // 200000 adds over 400 distinct milliseconds must still fit in under 4 KB, so the size cannot
    // grow with the count.
    EXPECT_LT(h.bytes(), 4096u);
}

TEST(MeterTable, OneStatePerJobAndSerial)
{
    MeterTable t;
    bool added = false;
    for (int i = 0; i < 100000; ++i) {
        const std::string serial = "KP" + std::to_string(i);
        // s is a local copy, so its changes reach the table only through the set call below.
        MeterTable::State s = t.find(meterKey("WO-1", true, serial), added);
        ASSERT_TRUE(added) << serial;
        s.group = static_cast<uint32_t>(i % 7);
        s.lastOk = i % 2 == 0;
        t.set(meterKey("WO-1", true, serial), s);
    }
    EXPECT_EQ(100000u, t.size());
    const MeterTable::State again = t.find(meterKey("WO-1", true, "KP4242"), added);
    EXPECT_FALSE(added);
    EXPECT_EQ(4242u % 7, again.group);
    EXPECT_TRUE(again.lastOk);
    t.find(meterKey("WO-2", true, "KP4242"), added);
    // The job is part of the key: the same serial under WO-2 is a new entry.
    EXPECT_TRUE(added) << "the same serial in another job is another meter";
    t.find(meterKey("", false, "KP4242"), added);
    // meterKey tells a record with no job apart from one whose job is the empty string, so both of
    // these add entries.
    EXPECT_TRUE(added) << "no job is not the job \"\"";
    t.find(meterKey("", true, "KP4242"), added);
    EXPECT_TRUE(added);
    // 100000 serials plus the three keys added above make 100003 entries, held to at most 32 bytes
    // each.
    EXPECT_LE(t.bytes(), 100003u * 32);
}

class LogLines : public kplxtest::KplxTest {
protected:
    // The serials of every record in a log made of `text`, and its unreadable lines.
    std::vector<std::string> serials(const std::string &text, uint64_t *unreadable = nullptr)
    {
        // Each call overwrites the same file in the test's directory.
        kplxtest::writeText(dir / "l.jsonl", text);
        LogSource log((dir / "l.jsonl").string());
        EXPECT_TRUE(log.opened()) << log.error();
        std::vector<std::string> out;
        ReportRecord r;
        while (log.next(r))
            out.push_back(r.serial);
        // Unreadable lines are counted, not errors: error() must stay empty.
        EXPECT_EQ("", log.error());
        if (unreadable != nullptr)
            *unreadable = log.unreadable();
        return out;
    }
};

TEST_F(LogLines, LineEndsAndTheLastLine)
{
    const std::string one = kplxtest::recordLine({"06:00:00.000", "s", "J", "A", "M1", "ok", 1, 7});
    std::string two = kplxtest::recordLine({"06:00:01.000", "s", "J", "A", "M2", "ok", 1, 7});
    // The last record ends at end of file without a newline and must still be read.
    two.pop_back();   // no newline at the end of the file
    std::string crlf = one;
    // Putting "\r" before the final "\n" makes the first record's line end CRLF.
    crlf.insert(crlf.size() - 1, "\r");
    // The extra "\r\n\n" makes empty lines, which must give no record.
    EXPECT_EQ((std::vector<std::string>{"M1", "M2"}), serials(crlf + "\r\n\n" + two));
    EXPECT_TRUE(serials("").empty());
}

TEST_F(LogLines, LinesAcrossReadsAndOneTooLong)
{
    std::string text;
    std::vector<std::string> expected;
    // Lines run past the 256 KB reads, so the reader must join a line split between two reads.
    for (int i = 0; i < 3000; ++i) {   // about 2.5 MB: many lines span the reader's 256 KB reads
        text += kplxtest::recordLine({"06:00:00.000", "s", "J", "A", "M" + std::to_string(i), "ok", 1 + i % 3, 7});
        expected.push_back("M" + std::to_string(i));
        if (i == 1500)
            text += std::string(1500000, 'x') + "\n";   // a line longer than any record, skipped whole
    }
    uint64_t unreadable = 0;
    EXPECT_EQ(expected, serials(text, &unreadable));
    // The long line is the only unreadable one.
    EXPECT_EQ(1u, unreadable);
}

// A write cut short leaves a piece; the next record is appended to it on the same line.
TEST_F(LogLines, ARecordAfterATornPieceIsRead)
{
    const std::string one = kplxtest::recordLine({"06:00:00.000", "s", "J", "A", "M1", "ok", 1, 7});
    const std::string two = kplxtest::recordLine({"06:00:01.000", "s", "J", "A", "M2", "ok", 1, 7});
    // The first 60 characters of a record, with no newline, so the piece and the next record share
    // a line.
    const std::string piece = one.substr(0, 60);
    uint64_t unreadable = 0;
    EXPECT_EQ((std::vector<std::string>{"M1", "M2"}), serials(one + piece + two, &unreadable));
    EXPECT_EQ(1u, unreadable);   // the piece, counted
}

// Records from before the schema have no id: none is taken for another's copy.
TEST_F(LogLines, MergedRecordsWithoutAnIdAllCount)
{
    // Three identical records without an id: no dedup applies, so all three count.
    const std::string old = "{\"time\":\"2026-12-13T06:00:00.000Z\",\"serial\":\"M1\",\"result\":\"ok\"}\n";
    kplxtest::writeText(dir / "a.jsonl", old + old);
    kplxtest::writeText(dir / "b.jsonl", old);
    LogSource a((dir / "a.jsonl").string()), b((dir / "b.jsonl").string());
    MergedRecords merged({&a, &b});
    ReportRecord r;
    int count = 0;
    while (merged.next(r))
        ++count;
    EXPECT_EQ(3, count);
}

TEST_F(LogLines, MergedEarliestFirst)
{
    kplxtest::writeText(dir / "a.jsonl", kplxtest::stationALog());
    kplxtest::writeText(dir / "b.jsonl", kplxtest::stationBLog());
    LogSource a((dir / "a.jsonl").string()), b((dir / "b.jsonl").string());
    MergedRecords merged({&a, &b});
    ReportRecord r;
    // INT64_MIN lets the first record's time pass the ordering check.
    int64_t last = INT64_MIN;
    int count = 0;
    while (merged.next(r)) {
        EXPECT_GE(r.timeMs, last);
        last = r.timeMs;
        ++count;
    }
    // The two fixture logs hold 19 records together.
    EXPECT_EQ(19, count);
    EXPECT_EQ("", merged.error());
}

// Figures by station and job add up, part by part, to those by job and those by station: meters
// where their first load was, yields, median and p95 (kplx board shows them so).
TEST_F(LogLines, StationAndJobRollUpToJobAndToStation)
{
    kplxtest::writeText(dir / "a.jsonl", kplxtest::stationALog());
    kplxtest::writeText(dir / "b.jsonl", kplxtest::stationBLog());
    // Fresh sources each call, since reading a merge to its end uses them up; each grouping reads
    // both logs from the start.
    const auto reportBy = [&](GroupBy by) {
        LogSource a((dir / "a.jsonl").string()), b((dir / "b.jsonl").string());
        MergedRecords merged({&a, &b});
        Accumulator accumulator(by, Window());
        ReportRecord r;
        while (merged.next(r))
            accumulator.add(r);
        return accumulator.finish();
    };
    const Report both = reportBy(GroupBy::stationJob);
    // Job is rolled up with bySubKey true, station with false, each compared with a report grouped
    // that way directly.
    for (const auto &[by, bySubKey] : {std::pair{GroupBy::job, true}, std::pair{GroupBy::station, false}}) {
        const Report direct = reportBy(by);
        const std::vector<Figures> rolled = rollUp(both.groups, bySubKey);
        ASSERT_EQ(direct.groups.size(), rolled.size()) << groupByName(by);
        for (size_t i = 0; i < rolled.size(); ++i) {
            EXPECT_EQ(direct.groups[i].key, rolled[i].key);
            EXPECT_EQ(direct.groups[i].keyNull, rolled[i].keyNull);
            // Comparing the JSON text covers every figure, including median and p95, which cannot
            // be summed and must be rebuilt from the parts.
            EXPECT_EQ(figuresJson(direct.groups[i]), figuresJson(rolled[i])) << groupByName(by) << " " << rolled[i].key;
        }
    }
    // The station-and-job report must have more groups than the job report, so the roll-up really
    // merged groups and is not trivially equal.
    EXPECT_GT(both.groups.size(), reportBy(GroupBy::job).groups.size());
}

}  // namespace
