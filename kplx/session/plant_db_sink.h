// --db: each record the log took is copied into the plant's database in the background
// (record/db_sender.h), from the run's start on. What the sender has to say goes to the other
// sinks as it comes; at the end it has one more try, within a bound, and says what still waits.
#pragma once

#include "kplx/output/sink.h"
#include "kplx/record/db_sender.h"
#include "kplx/session/log_sink.h"

#include <memory>
#include <string>

namespace kplx {

// "claims: ...; database: 3 records waiting": what stops loads, then what waits, while the
// plant database is away; either may be "".
std::string plantDbLine(const std::string &claims, const std::string &backlog);

class PlantDbSink : public Sink {
public:
    // The records the log `log` took go to `connection`; the sender reads `logPath` to catch up.
    PlantDbSink(std::string connection, std::string logPath, const LogSink &log);

    void started(const RunStart &start) override;
    void kept(const MeterReport &report, const Record &record) override;
    // Its news, and with each change of the records waiting while the database is away, a line
    // of what waits, `claims` first.
    void poll(Sink &to, const std::string &claims) override;
    std::string backlog() const override;
    std::optional<size_t> recordsWaiting() const override;
    void closing(RunEnd &end) override;

private:
    void tellRefused(const record::SenderStatus &status, RunEnd &end);

    std::string connection_;
    std::string logPath_;
    const LogSink &log_;
    std::unique_ptr<record::DbSender> sender_;   // from the start to the end
    std::string lastLine_;                       // the last plantDbLine() told
};

}  // namespace kplx
