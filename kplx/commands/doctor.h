// kplx doctor: finds what keeps this machine from loading a meter (permissions, the udev
// rule, programs that take or probe the bridge, the FTDI library) and says how to fix each.
#pragma once

namespace CLI {
class App;
}

namespace kplx {

struct DoctorOptions {
    bool json = false;
    bool udevRule = false;   // print the udev rule this kplx ships, and nothing else
};

// Adds `doctor` with its options and help to the command line.
CLI::App *addDoctorCommand(CLI::App &app, DoctorOptions &options);

// 0 when nothing blocks a load, 1 when something does.
int runDoctor(const DoctorOptions &options);

}  // namespace kplx
