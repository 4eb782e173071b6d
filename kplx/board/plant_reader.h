// Reads the plant's view from its database (table kplx_loads): the day's figures with the
// report's own queries, the stations and slots with the board's. One connection, kept open
// between reads and made again after a failure; everything of one read in one transaction, so
// that the figures and the slots agree while stations insert. Only reads.
#pragma once

#include "kplx/board/plant_view.h"
#include "kplx/record/odbc.h"
#include "kplx/record/record_columns.h"

#include <string>

namespace kplx::board {

class PlantReader {
public:
    explicit PlantReader(std::string connection);

    // The view at `nowMs` with the day `day`. False with `problem` (the driver's words, the
    // connection's passwords hidden) when the database cannot be used or its table read.
    bool read(int64_t nowMs, const report::Window &day, PlantView &view, std::string &problem);

private:
    odbc::Status connect();
    odbc::Status readStations(std::vector<StationView> &stations);

    std::string connection_;
    odbc::Connection database_;
    record::Dialect dialect_ = record::Dialect::standard;
};

}  // namespace kplx::board
