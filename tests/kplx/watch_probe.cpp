// watch_probe: the station's device watch (kplx/link/device_watch.h, with libusb's hot-plug events)
// as the station uses it, run by a test under kplx-ft232r-emu while devices are plugged in.
//   watch_probe WAITS PERIOD_MS
// Waits up to a minute for a device to come ("first-wait-ms N": how long that took), then
// makes WAITS waits of PERIOD_MS each, and prints the shortest ("shortest-ms N").
// Exit code: 0, or 2 on bad arguments.
#include "kplx/link/device_watch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const int waits = std::atoi(argv[1]);
    const unsigned periodMs = static_cast<unsigned>(std::atoi(argv[2]));
    std::unique_ptr<kplx::link::DeviceWatch> watch = kplx::link::makeDeviceWatch(true);
    using Clock = std::chrono::steady_clock;
    auto elapsedMs = [](Clock::time_point from) {
        return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    };
    Clock::time_point start = Clock::now();
    watch->wait(60000);
    std::printf("first-wait-ms %.1f\n", elapsedMs(start));
    double shortest = 1e9;
    for (int i = 0; i < waits; ++i) {
        start = Clock::now();
        watch->wait(periodMs);
        const double took = elapsedMs(start);
        if (took < shortest)
            shortest = took;
    }
    std::printf("shortest-ms %.1f\n", shortest);
    return 0;
}
