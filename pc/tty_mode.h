// The sysop's terminal as the machine leaves it: raw keys and the alternate
// screen while the machine runs, and the terminal as it was on every way out
// (shutdown, exit, and the signals that end the process).
#pragma once

namespace pc {

// Puts `in_fd` into raw mode when `raw` (and it is a terminal) and `out_fd`
// onto the alternate screen when `screen`. Installs the restoring handlers.
void EnterTtyMode(int in_fd, bool raw, int out_fd, bool screen);
// Gives the terminal back as it was. Async-signal-safe; does nothing twice.
void RestoreTtyMode();
bool TtyModeActive();
// Restores the terminal and takes the handlers away again (pc::Shutdown).
void LeaveTtyMode();

}  // namespace pc
