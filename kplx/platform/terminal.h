// Whether standard output is a terminal that can redraw lines in place, whether colour is
// wanted, and the terminal's size.
#pragma once

namespace kplx::platform {

// True when stdout is a terminal that understands the cursor-movement sequences (on Windows
// they are switched on where the console can).
bool stdoutIsLiveTerminal();

// Whether lines written to `stream` (stdout or stderr) may carry colour: a terminal, TERM not
// "dumb", and NO_COLOR unset or empty (no-color.org).
bool colourWanted(bool toStderr);

struct TerminalSize {
    int columns = 80;
    int rows = 24;
};

// The size of the terminal on stdout now (80 by 24 where it cannot be told); it may change
// at any time.
TerminalSize terminalSize();

}  // namespace kplx::platform
