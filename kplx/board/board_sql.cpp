// The board's SQL: MIN over an index's leading columns, and the newest rows of one slot, which
// every database answers from the index alone.
#include "kplx/board/board_sql.h"

namespace kplx::board {

namespace {

using record::Dialect;

const std::string kTable = record::kLoadsTable;

// A text column as kplx compares text (SQL Server: binary, so "ST-A" and "st-A" are two).
std::string exact(Dialect d, RecordField f) { return record::exactColumn(d, fieldInfo(f).column); }
std::string column(RecordField f) { return fieldInfo(f).column; }

std::string smallest(Dialect d, RecordField f) { return "SELECT MIN(" + exact(d, f) + ") FROM " + kTable; }

}  // namespace

std::string firstStationSql(Dialect d) { return smallest(d, RecordField::station); }

std::string nextStationSql(Dialect d)
{
    return smallest(d, RecordField::station) + " WHERE " + exact(d, RecordField::station) + " > ?";
}

std::string firstSlotSql(Dialect d)
{
    return smallest(d, RecordField::slot) + " WHERE " + exact(d, RecordField::station) + " = ?";
}

std::string nextSlotSql(Dialect d)
{
    return firstSlotSql(d) + " AND " + exact(d, RecordField::slot) + " > ?";
}

// Ordered by time alone, which the index holds: two records of a slot in one millisecond come in
// either order.
std::string lastLoadsSql(Dialect d, bool withSlot)
{
    const std::string top = std::to_string(kLastLoads);
    return "SELECT " + std::string(d == Dialect::sqlServer ? "TOP " + top + " " : "") + column(RecordField::serial) + ", " +
           column(RecordField::result) + ", " + column(RecordField::time) + ", " + column(RecordField::message) + " FROM " +
           kTable + " WHERE " + exact(d, RecordField::station) + " = ? AND " +
           (withSlot ? exact(d, RecordField::slot) + " = ?" : column(RecordField::slot) + " IS NULL") + " ORDER BY " +
           column(RecordField::time) + " DESC" + (d == Dialect::sqlServer ? "" : " LIMIT " + top);
}

}  // namespace kplx::board
