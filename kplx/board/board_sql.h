// kplx board's own questions to the plant's database, beside the report's (report_sql.h): the
// stations and each slot's last records, found through the index on station, slot and time
// (record_columns.h), a row or a few at a time, never by reading the table. Pure: text only.
#pragma once

#include "kplx/record/record_columns.h"

#include <string>

namespace kplx::board {

// How many of a slot's records the board shows.
constexpr unsigned kLastLoads = 5;

// The stations in order, one step at a time: the first, then the one after `?`. Row: station.
std::string firstStationSql(record::Dialect dialect);
std::string nextStationSql(record::Dialect dialect);
// A station's slots in order, likewise: the first of station `?`, then the one after slot `?`.
// Records without a slot are not among them (see lastLoadsSql). Row: slot.
std::string firstSlotSql(record::Dialect dialect);
std::string nextSlotSql(record::Dialect dialect);
// The newest kLastLoads records of station `?` and slot `?` (withSlot), or of the station's
// records without a slot. Rows, newest first: serial, result, time, message.
std::string lastLoadsSql(record::Dialect dialect, bool withSlot);

}  // namespace kplx::board
