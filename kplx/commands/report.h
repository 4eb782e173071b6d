// kplx report LOG... | --db CONNECTION  [--by job|station|slot|day|hour] [--since T] [--until T]
//                                      [--json | --csv] [--html FILE]
// Meters, loads, yields, retries, failures and times per group, from load logs or the plant's
// database (docs/report.md).
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kplx {

class ReportCommand {
public:
    // Adds `report`, with its options and help, to `app`.
    explicit ReportCommand(CLI::App &app);
    bool chosen() const;
    int run() const;

private:
    std::string connection() const;

    CLI::App *command_ = nullptr;
    std::vector<std::string> logs_;
    std::string by_ = "job", since_, until_, html_, db_;
    bool json_ = false, csv_ = false;
};

}  // namespace kplx
