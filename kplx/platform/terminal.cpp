// Whether stdout is a terminal that redraws lines, whether colour is wanted, and its size.
#include "kplx/platform/terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kplx::platform {

bool stdoutIsLiveTerminal()
{
#if defined(_WIN32)
    // _isatty is also true for character devices such as NUL, which GetConsoleMode then rejects.
    if (!_isatty(_fileno(stdout)))
        return false;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode))
        return false;
    // Turning on escape-sequence handling succeeds only on consoles that support it; its result is
    // the answer, and the mode stays switched on.
    return SetConsoleMode(out, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */) != 0;
#else
    if (!isatty(STDOUT_FILENO))
        return false;
    const char *term = std::getenv("TERM");
    // An unset TERM or "dumb" means the terminal takes no cursor or colour sequences.
    return term != nullptr && std::strcmp(term, "dumb") != 0;
#endif
}

bool colourWanted(bool toStderr)
{
    const char *noColour = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset.
    if (noColour != nullptr && *noColour != '\0')
        return false;
#if defined(_WIN32)
    const DWORD which = toStderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    if (!_isatty(_fileno(toStderr ? stderr : stdout)))
        return false;
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode))
        return false;
    return SetConsoleMode(h, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */) != 0;
#else
    if (!isatty(toStderr ? STDERR_FILENO : STDOUT_FILENO))
        return false;
    const char *term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") != 0;
#endif
}

TerminalSize terminalSize()
{
    TerminalSize size;
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        // srWindow is the visible part of the buffer, with inclusive edges: Left 0 and Right 119
        // give 120 columns.
        size.columns = info.srWindow.Right - info.srWindow.Left + 1;
        size.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    }
#else
    struct winsize ws = {};
    // A terminal that reports zero rows or columns keeps the 80 by 24 defaults, as does a failed
    // ioctl.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        size.columns = ws.ws_col;
        size.rows = ws.ws_row;
    }
#endif
    return size;
}

}  // namespace kplx::platform
