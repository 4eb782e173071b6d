// systemd's notify protocol through libsystemd's sd_notify: the maintained implementation of it,
// which knows every form NOTIFY_SOCKET takes (a path, an abstract socket, vsock) and the
// watchdog's variables, rather than a copy of it here that would fall behind. On Windows, the
// service control manager's states.
#include "kplx/platform/service_notify.h"

#include <cstdlib>

#if defined(__linux__)
#include <systemd/sd-daemon.h>
#elif defined(_WIN32)
#include "kplx/platform/windows_service.h"
#endif

namespace kplx::platform {

#if defined(__linux__)

bool serviceManagerListens()
{
    const char *socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

bool notifyServiceManager(const std::string &state) { return sd_notify(0, state.c_str()) > 0; }

std::chrono::microseconds serviceWatchdog()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec);
}

#elif defined(_WIN32)

// Under the service control manager (kplx service run), the same news moves its state:
// READY=1 is SERVICE_RUNNING, STOPPING=1 SERVICE_STOP_PENDING; there is no watchdog.
bool serviceManagerListens() { return runningAsService(); }

bool notifyServiceManager(const std::string &state)
{
    if (!runningAsService())
        return false;
    if (state.find("READY=1") != std::string::npos)
        serviceReady();
    if (state.find("STOPPING=1") != std::string::npos)
        serviceStopping();
    return true;
}

std::chrono::microseconds serviceWatchdog() { return std::chrono::microseconds(0); }

#else

bool serviceManagerListens() { return false; }
bool notifyServiceManager(const std::string &) { return false; }
std::chrono::microseconds serviceWatchdog() { return std::chrono::microseconds(0); }

#endif

}  // namespace kplx::platform
