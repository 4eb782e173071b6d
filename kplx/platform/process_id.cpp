// Process ids on Windows and POSIX.
#include "kplx/platform/process_id.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace kplx::platform {

#if defined(_WIN32)

long processId() { return static_cast<long>(GetCurrentProcessId()); }

bool processRuns(long pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Access denied or any other refusal counts as running; only an invalid id means none.
    if (h == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER;   // no such process
    // A zero timeout only tests the handle: still unsignalled means not yet exited.
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

#else

long processId() { return static_cast<long>(getpid()); }

bool processRuns(long pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 sends nothing; EPERM means it exists under another user, so only ESRCH says gone.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

#endif

}  // namespace kplx::platform
