// --log: each meter's record appended to the log as it ends, before anything else hears of it.
// A record the log cannot take is said once on stderr, and at the end its meters are named and
// the run exits 2, whatever the loads did: they are not on record.
#pragma once

#include "kplx/output/sink.h"
#include "kplx/record/load_log.h"

#include <string>
#include <vector>

namespace kplx {

class LogSink : public Sink {
public:
    explicit LogSink(std::string path) : path_(std::move(path)) {}

    bool open(std::string &error) override;   // else nothing is loaded
    void kept(const MeterReport &report, const Record &record) override;
    bool lostRecords() const override { return !missing_.empty(); }
    void closing(RunEnd &end) override;
    void ended(const RunEnd &end) override;

    // The last record kept is in the log, so its copies may go.
    bool tookLast() const { return tookLast_; }

private:
    std::string path_;
    LoadLog log_;
    bool tookLast_ = false;
    std::vector<MeterIdentity> missing_;   // the meters whose records the log lacks
};

}  // namespace kplx
