// --json without --watch: one JSON document on stdout at the end (output/report_json.h), with
// every meter's record, the summary and the run's exit code; or, for a command line kplx cannot
// take, the error alone.
#pragma once

#include "kplx/output/report_json.h"
#include "kplx/output/sink.h"

namespace kplx {

class JsonDocument : public Sink {
public:
    JsonDocument(const std::string &file, bool dryRun);

    void fileRead(const FileFacts &file) override;
    void refused(int exitCode, const std::string &error) override;
    void kept(const MeterReport &report, const Record &record) override;
    void ended(const RunEnd &end) override;

private:
    LoadSummary summary_;
};

}  // namespace kplx
