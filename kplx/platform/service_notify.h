// The service manager that started kplx, told how the station is doing: systemd's notify
// protocol (NOTIFY_SOCKET) on Linux; on Windows the service control manager's states (READY=1
// is SERVICE_RUNNING, STOPPING=1 SERVICE_STOP_PENDING); nothing elsewhere.
#pragma once

#include <chrono>
#include <string>

namespace kplx::platform {

// Whether a manager waits for news (NOTIFY_SOCKET is set; on Windows, run as a service).
bool serviceManagerListens();

// State lines for the manager, one datagram ("READY=1\nSTATUS=..."); false when not sent.
bool notifyServiceManager(const std::string &state);

// How often the manager wants to hear WATCHDOG=1 at the latest, when its watchdog is on for
// this process (WATCHDOG_USEC, with WATCHDOG_PID this process's); zero when it is off.
std::chrono::microseconds serviceWatchdog();

}  // namespace kplx::platform
