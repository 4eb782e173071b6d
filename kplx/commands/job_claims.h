// kplx job claims --db CONNECTION [--station NAME] [--release]: the loads the plant database
// holds as under way (claims `loading`), and a supervisor's way to give back those of a station
// that will not come back to settle them itself.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kplx {

struct ClaimsOptions {
    std::string connection;
    std::string station;
    bool release = false;
};

CLI::App *addClaimsCommand(CLI::App &job, ClaimsOptions &options);
int runClaimsCommand(const ClaimsOptions &options);

}  // namespace kplx
