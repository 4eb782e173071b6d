// The Windows service control manager: a station registered as a service (install, remove) and
// the process the manager starts for it (its dispatcher, ServiceMain and control handler).
// Windows only; the Linux station is the systemd unit in packaging/.
#pragma once

#if defined(_WIN32)

#include <functional>
#include <string>

namespace kplx::platform {

struct ServiceSetup {
    std::string name;          // the key the manager knows it by (kplx-station-NAME)
    std::string displayName;
    std::string description;
    std::string commandLine;   // the binary path with its arguments, each path quoted
};

// Each returns "" on success, or what failed in Windows' words.
std::string installService(const ServiceSetup &setup);
std::string removeService(const std::string &name);

// This program's full path (GetModuleFileNameW), in UTF-8.
std::string programPath();

// Runs `body` as the service `name`: StartServiceCtrlDispatcherW, then in ServiceMain the body,
// START_PENDING until serviceReady(), a stop or shutdown asks for the clean stop Ctrl-C asks for
// and reports STOP_PENDING with `stopWaitMs`, and STOPPED with the body's code as the
// service-specific exit code when it is not 0. False (with `error`) when no manager started us.
bool runAsService(const std::string &name, unsigned stopWaitMs, const std::function<int()> &body, int &code,
                  std::string &error);

bool runningAsService();   // inside runAsService's body
void serviceReady();       // the station watches: SERVICE_RUNNING
void serviceStopping();    // the station began to stop by itself: SERVICE_STOP_PENDING

}  // namespace kplx::platform

#endif
