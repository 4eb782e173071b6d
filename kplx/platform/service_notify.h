// The service manager that started kplx, told how the station is doing: systemd's notify
// protocol (NOTIFY_SOCKET) on Linux; nothing elsewhere, where no manager listens this way.
#pragma once

#include <chrono>
#include <string>

namespace kplx::platform {

// Whether a manager waits for news (NOTIFY_SOCKET is set).
bool serviceManagerListens();

// State lines for the manager, one datagram ("READY=1\nSTATUS=..."); false when not sent.
bool notifyServiceManager(const std::string &state);

// How often the manager wants to hear WATCHDOG=1 at the latest, when its watchdog is on for
// this process (WATCHDOG_USEC, with WATCHDOG_PID this process's); zero when it is off.
std::chrono::microseconds serviceWatchdog();

}  // namespace kplx::platform
