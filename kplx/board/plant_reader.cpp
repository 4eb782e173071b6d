// The plant read through one kept connection: the report's figures, then the stations and slots
// step by step through the index.
#include "kplx/board/plant_reader.h"

#include "kplx/board/board_sql.h"
#include "kplx/record/connection_text.h"
#include "kplx/report/database_report.h"
#include "kplx/report/utc_time.h"

#include <chrono>
#include <optional>

namespace kplx::board {

namespace {

using odbc::Status;

constexpr unsigned kLoginTimeoutSeconds = 10;
// Bounds on what one read may ask for, whatever the table holds: a table of ten thousand
// station names still costs a few hundred small queries a read, not ten thousand.
constexpr size_t kMaxStations = 200;
constexpr size_t kMaxSlots = 64;

// One of the board's questions, prepared once a read and asked with new values.
class Asked {
public:
    Asked(odbc::Connection &connection, const std::string &sql) : statement_(connection)
    {
        status_ = statement_.allocated();
        if (status_.ok)
            status_ = statement_.prepare(sql);
    }

    // Each row of the answer to `row`, which reads its columns.
    template <typename Row>
    Status rows(const std::vector<odbc::Param> &params, Row row)
    {
        Status s = status_.ok ? statement_.execute(params) : status_;
        while (s.ok) {
            bool more = false;
            s = statement_.fetch(more);
            if (!s.ok || !more)
                break;
            s = row(statement_);
        }
        statement_.closeCursor();
        return s;
    }

    // The first column of the answer's one row; nullopt for NULL (MIN of nothing).
    Status one(const std::vector<odbc::Param> &params, std::optional<std::string> &value)
    {
        value.reset();
        return rows(params, [&](odbc::Statement &st) { return st.text(1, value); });
    }

private:
    odbc::Statement statement_;
    Status status_;
};

odbc::Param text(const std::string &value) { return odbc::Param::ofText(value); }

struct Questions {
    Asked firstStation, nextStation, firstSlot, nextSlot, lastOfSlot, lastWithoutSlot;

    Questions(odbc::Connection &c, record::Dialect d)
        : firstStation(c, firstStationSql(d)), nextStation(c, nextStationSql(d)), firstSlot(c, firstSlotSql(d)),
          nextSlot(c, nextSlotSql(d)), lastOfSlot(c, lastLoadsSql(d, true)), lastWithoutSlot(c, lastLoadsSql(d, false))
    {
    }

    Status lastLoads(Asked &asked, const std::vector<odbc::Param> &params, SlotView &slot)
    {
        return asked.rows(params, [&](odbc::Statement &st) {
            LastLoad load;
            std::optional<std::string> serial, result, time, message;
            Status s = st.text(1, serial);
            if (s.ok)
                s = st.text(2, result);
            if (s.ok)
                s = st.text(3, time);
            if (s.ok)
                s = st.text(4, message);
            load.serial = serial.value_or("");
            load.serialNull = !serial;
            load.result = result.value_or("");
            load.time = time.value_or("");
            load.message = message.value_or("");
            slot.last.push_back(std::move(load));
            return s;
        });
    }

    // The station's slots, each with its last records, and its newest record's time.
    Status station(StationView &view)
    {
        std::optional<std::string> slot;
        Status s = firstSlot.one({text(view.name)}, slot);
        while (s.ok && slot && view.slots.size() < kMaxSlots) {
            SlotView one;
            one.slot = *slot;
            s = lastLoads(lastOfSlot, {text(view.name), text(*slot)}, one);
            view.slots.push_back(std::move(one));
            if (s.ok)
                s = nextSlot.one({text(view.name), text(*slot)}, slot);
        }
        SlotView none;
        none.slotNull = true;
        if (s.ok)
            s = lastLoads(lastWithoutSlot, {text(view.name)}, none);
        if (!none.last.empty())
            view.slots.push_back(std::move(none));
        for (const SlotView &v : view.slots)
            if (!v.last.empty() && v.last.front().time > view.lastTime)
                view.lastTime = v.last.front().time;   // UTC text sorts as time does
        if (!report::parseRecordTime(view.lastTime, view.lastMs))
            view.lastTime.clear();
        return s;
    }
};

}  // namespace

PlantReader::PlantReader(std::string connection) : connection_(std::move(connection)) {}

Status PlantReader::connect()
{
    Status s = database_.open(connection_, kLoginTimeoutSeconds);
    if (!s.ok)
        return s;
    const std::string dbms = database_.dbmsName();
    dialect_ = record::dialectOf(dbms);
    report::readConsistently(database_, dbms);
    return s;
}

Status PlantReader::readStations(std::vector<StationView> &stations)
{
    Questions ask(database_, dialect_);
    std::optional<std::string> station;
    Status s = ask.firstStation.one({}, station);
    while (s.ok && station && stations.size() < kMaxStations) {
        StationView view;
        view.name = *station;
        s = ask.station(view);
        stations.push_back(std::move(view));
        if (s.ok)
            s = ask.nextStation.one({text(*station)}, station);
    }
    return s;
}

bool PlantReader::read(int64_t nowMs, const report::Window &day, PlantView &view, std::string &problem)
{
    const auto started = std::chrono::steady_clock::now();
    const std::string shown = "\"" + record::shownConnection(connection_) + "\"";
    if (!database_.isOpen()) {
        const Status s = connect();
        if (!s.ok) {
            database_.close();
            problem = "cannot use the database " + shown + ": " + record::withoutPasswords(s.text(), connection_);
            return false;
        }
    }
    PlantView read;
    read.day.by = report::GroupBy::stationJob;
    read.day.window = day;
    Status s = report::readReport(database_, dialect_, false, read.day);
    if (s.ok)
        s = readStations(read.stations);
    database_.endTransaction(false);   // nothing was written
    if (!s.ok) {
        database_.close();   // made again at the next read, which a lost connection needs
        problem = std::string("cannot read table ") + record::kLoadsTable + " in the database " + shown + ": " +
                  record::withoutPasswords(s.text(), connection_);
        return false;
    }
    read.readAtMs = nowMs;
    read.readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    view = std::move(read);
    return true;
}

}  // namespace kplx::board
