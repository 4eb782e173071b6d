// Feeds a database sender a stream of records as a station does (each appended to the log and
// synced, then handed over), and says every STATUS_MS how the sender stands, for
// bench/db_outage.sh, which takes the database away meanwhile.
//   record_outage_feeder --db CONNECTION --log LOG --records N --interval-ms MS
//                        [--run RUN] [--status-ms MS] [--finish-ms MS]
// Lines on stdout: "status SECONDS handed waiting sent already refused connected tries",
// "event TEXT", and at the end "final handed waiting sent already refused". Exit 0 only when
// nothing waits and nothing was refused.
#include "kplx/platform/append_file.h"
#include "kplx/platform/threads.h"
#include "kplx/record/db_sender.h"
#include "records.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

void say(const kplx::record::SenderStatus &s, double seconds, unsigned handed)
{
    std::printf("status %.3f %u %zu %llu %llu %llu %d %u\n", seconds, handed, s.waiting, static_cast<unsigned long long>(s.sent),
                static_cast<unsigned long long>(s.alreadyThere), static_cast<unsigned long long>(s.refused), s.connected ? 1 : 0,
                s.failedTries);
    std::fflush(stdout);
}

void sayEvents(kplx::record::DbSender &sender)
{
    for (const kplx::record::SenderEvent &e : sender.takeEvents())
        std::printf("event %s\n", e.text.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string db, log;
    unsigned records = 0, intervalMs = 100, run = 1, statusMs = 250, finishMs = 60000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char *value = argv[i + 1];
        if (key == "--db")
            db = value;
        else if (key == "--log")
            log = value;
        else if (key == "--records")
            records = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (key == "--interval-ms")
            intervalMs = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (key == "--run")
            run = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (key == "--status-ms")
            statusMs = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (key == "--finish-ms")
            finishMs = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    }
    if (db.empty() || log.empty() || records == 0) {
        std::fprintf(stderr, "usage: record_outage_feeder --db CONNECTION --log LOG --records N --interval-ms MS\n");
        return 2;
    }
    kplx::platform::AppendFile file;
    std::string error;
    if (!file.open(log, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    kplx::record::SenderOptions options;
    options.connection = db;
    options.logPath = log;
    kplx::record::DbSender sender(options);
    // As kplx load starts its sender before the first load: the catch-up sees only earlier runs.
    while (sender.status().catchingUp)
        kplx::platform::sleepMs(5);

    const Clock::time_point start = Clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    Clock::time_point nextStatus = start;
    for (unsigned n = 0; n < records; ++n) {
        const std::string text = recordtest::line(recordtest::record(n, run));
        if (!file.append(text, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        sender.submit(text);
        const Clock::time_point next = start + std::chrono::milliseconds(uint64_t{intervalMs} * (n + 1));
        while (Clock::now() < next) {
            if (Clock::now() >= nextStatus) {
                say(sender.status(), seconds(), n + 1);
                sayEvents(sender);
                nextStatus += std::chrono::milliseconds(statusMs);
            }
            kplx::platform::sleepMs(5);
        }
    }
    // The stream is over: what still waits goes as the sender gets to it, then at most
    // finishMs more for the last try.
    while (sender.status().waiting > 0 && seconds() * 1000 < double(intervalMs) * records + finishMs) {
        if (Clock::now() >= nextStatus) {
            say(sender.status(), seconds(), records);
            sayEvents(sender);
            nextStatus += std::chrono::milliseconds(statusMs);
        }
        kplx::platform::sleepMs(5);
    }
    say(sender.status(), seconds(), records);
    kplx::record::SenderStatus s = sender.finish(finishMs);
    sayEvents(sender);
    std::printf("final %u %zu %llu %llu %llu\n", records, s.waiting, static_cast<unsigned long long>(s.sent),
                static_cast<unsigned long long>(s.alreadyThere), static_cast<unsigned long long>(s.refused));
    return s.waiting == 0 && s.refused == 0 ? 0 : 1;
}
