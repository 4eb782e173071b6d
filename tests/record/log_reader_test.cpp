// The log read back a piece at a time: every record found, whatever else the file holds.
#include "kplx/record/log_reader.h"

#include "record_support.h"

#include <sys/stat.h>

using namespace kplx::record;
using namespace recordtest;

namespace {

class LogReading : public TempDir {
protected:
    fs::path log() const { return dir / "plant.log"; }

    std::vector<LogRecord> readAll(LogReader &reader)
    {
        std::vector<LogRecord> out;
        LogRecord r;
        while (reader.next(r))
            out.push_back(r);
        return out;
    }

    LogReader &opened()
    {
        std::string error;
        EXPECT_TRUE(reader_.open(log().string(), error)) << error;
        return reader_;
    }

    LogReader reader_;
};

TEST_F(LogReading, RecordsAcrossManyReadsWithTheirOffsets)
{
    // Far more than one 64 KiB read, so records straddle the reads' edges.
    std::string text;
    for (unsigned n = 0; n < 400; ++n)
        text += line(record(n));
    append(log(), text);
    std::vector<LogRecord> records = readAll(opened());
    ASSERT_EQ(400u, records.size());
    uint64_t offset = 0;
    for (unsigned n = 0; n < records.size(); ++n) {
        EXPECT_EQ(idOf(n), records[n].row.id);
        EXPECT_EQ(record(n).dump(), records[n].text);
        EXPECT_EQ(offset, records[n].lineOffset);
        EXPECT_EQ(n + 1, records[n].lineNumber);
        offset = records[n].endOffset;
    }
    EXPECT_EQ(text.size(), offset);
    EXPECT_EQ(0u, reader_.counts().torn + reader_.counts().invalid);
}

TEST_F(LogReading, ALastLineInTheWritingIsLeftForLaterOrCountedTorn)
{
    const std::string whole = line(record(1));
    const std::string second = line(record(2));
    append(log(), whole + second.substr(0, 40));
    {
        LogReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(log().string(), error));
        EXPECT_EQ(1u, readAll(reader).size());
        EXPECT_EQ(1u, reader.counts().torn);   // for `log push`, the log is as it is
    }
    LogReader &reader = opened();
    reader.stopAt(UINT64_MAX, true);   // a writer may be finishing it
    EXPECT_EQ(1u, readAll(reader).size());
    EXPECT_EQ(0u, reader.counts().torn);
    EXPECT_EQ(whole.size(), reader.offset());

    append(log(), second.substr(40));
    std::string error;
    ASSERT_TRUE(reader.seek(reader.offset(), reader.lineNumber(), error));
    std::vector<LogRecord> rest = readAll(reader);
    ASSERT_EQ(1u, rest.size());
    EXPECT_EQ(idOf(2), rest[0].row.id);
    EXPECT_EQ(2u, rest[0].lineNumber);
}

TEST_F(LogReading, ARecordAppendedToATornPieceIsRead)
{
    // A write cut short (a full disk, a crash), then the next record on the same line.
    const std::string piece = line(record(1)).substr(0, 57);
    append(log(), line(record(0)) + piece + line(record(2)));
    std::vector<LogRecord> records = readAll(opened());
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(idOf(2), records[1].row.id);
    EXPECT_EQ(line(record(0)).size() + piece.size(), records[1].lineOffset);
    EXPECT_EQ(1u, reader_.counts().torn);
    EXPECT_EQ(2u, reader_.counts().skipped[0].lineNumber);
}

TEST_F(LogReading, LinesThatAreNotRecordsAreCountedApart)
{
    json tooLong = record(3);
    tooLong["serial"] = std::string(300, 'K');
    append(log(), line(record(0)) + "\n" + "not json\n" +
                      "{\"time\":\"2026-12-10T16:05:27.123Z\",\"station\":\"bench\",\"result\":\"ok\"}\n" + line(tooLong) +
                      std::string(LogReader::kLongestLine + 10, 'x') + "\n" + record(4).dump() + "\r\n");
    std::vector<LogRecord> records = readAll(opened());
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(idOf(4), records[1].row.id);
    EXPECT_EQ(record(4).dump(), records[1].text);   // without the CR
    const LogCounts &c = reader_.counts();
    EXPECT_EQ(3u, c.invalid);      // not JSON, an older kplx's line, the over-long line
    EXPECT_EQ(1u, c.unstorable);   // a record, but its serial does not fit
    EXPECT_EQ(0u, c.torn);
    ASSERT_EQ(4u, c.skipped.size());
    EXPECT_EQ(3u, c.skipped[0].lineNumber);   // the blank line 2 is nothing
    EXPECT_EQ(idOf(3), c.skipped[2].id);
    EXPECT_EQ(7u, records[1].lineNumber);
}

TEST_F(LogReading, StopsWhereItIsTold)
{
    append(log(), line(record(0)) + line(record(1)) + line(record(2)));
    LogReader &reader = opened();
    reader.stopAt(line(record(0)).size() + line(record(1)).size(), true);
    EXPECT_EQ(2u, readAll(reader).size());
}

TEST_F(LogReading, OnlyARegularFile)
{
    std::string error;
    LogReader folder;
    EXPECT_FALSE(folder.open(dir.string(), error));
    EXPECT_NE(std::string::npos, error.find("not a regular file"));
    // A FIFO would wait for a writer if it were opened.
    ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
    LogReader fifo;
    EXPECT_FALSE(fifo.open((dir / "fifo").string(), error));
    LogReader missing;
    EXPECT_FALSE(missing.open((dir / "absent.log").string(), error));
    EXPECT_NE(std::string::npos, error.find("cannot open"));
}

}  // namespace
