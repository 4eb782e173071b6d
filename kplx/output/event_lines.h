// --json-lines (and --json with --watch): stdout is events (output/events.h), one a line as each
// thing happens; any other line goes to stderr.
#pragma once

#include "kplx/output/events.h"
#include "kplx/output/progress.h"
#include "kplx/output/sink.h"

#include <cstdio>

namespace kplx {

class EventLines : public Sink {
public:
    // `job`: the job's name as shown, with a job; every event about a meter names its slot and the job then.
    explicit EventLines(std::optional<std::string> job, std::FILE *out = stdout, std::FILE *err = stderr);
    // The same events to `events`; complaints to `err` unless null.
    EventLines(std::optional<std::string> job, EventWriter events, std::FILE *err);

    void fileRead(const FileFacts &file) override { blocks_ = static_cast<uint32_t>(file.blocks); }
    void started(const RunStart &start) override;
    void refused(int exitCode, const std::string &error) override;
    void meterStarted(const std::string &name, const MeterProgress &progress, const MeterIdentity &meter) override;
    void meterEnded(const MeterProgress &progress, const MeterReport &report) override;
    void meterGone(const MeterProgress &progress) override { watch_.remove(progress); }
    void update() override { writeSteps(); }
    void finishMeters() override { writeSteps(); }
    void skipped(const MeterReport &report) override;
    void result(const MeterReport &report, const Record &record) override;
    void namedByError(const Record &record) override;
    void complain(const std::string &text) override;
    void idle(const IdleState &state) override;
    void stopping(const std::string &cause, const std::string &text) override;
    void database(const DatabaseNews &news) override;
    void ended(const RunEnd &end) override;

private:
    void tell(const MeterWatch::Meter &m, MeterPhase phase);   // its loading or waiting event
    void writeSteps();   // every meter's progress events since the last look

    std::optional<std::string> job_;
    EventWriter events_;
    std::FILE *err_;
    uint32_t blocks_ = 0;
    MeterWatch watch_;
};

}  // namespace kplx
