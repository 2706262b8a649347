// The sysop's terminal as the machine leaves it: raw keys and the alternate
// screen while the machine runs, and the terminal as it was on every way out
// (shutdown, exit, and the signals that end the process).
#pragma once
#include <cstddef>

namespace pc {

// Puts `in_fd` into raw mode when `raw` (and it is a terminal) and `out_fd`
// onto the alternate screen when `screen`. Installs the restoring handlers.
// `out_fd` is best a non-blocking descriptor of the terminal (see
// OpenTerminalWriter).
void EnterTtyMode(int in_fd, bool raw, int out_fd, bool screen);
// Gives the terminal back as it was. Async-signal-safe; does nothing twice.
void RestoreTtyMode();
bool TtyModeActive();
// A descriptor of its own for writing to `fd`'s terminal, non-blocking so
// that a stalled terminal never holds the machine; `fd` itself when none can
// be opened.
int OpenTerminalWriter(int fd);
// The same for reading the sysop's keys: a read never waits for a key.
int OpenTerminalReader(int fd);
// Takes the terminal back after RestoreTtyMode while the handlers are still
// in place (a program run on the terminal in between has ended).
void ResumeTtyMode();
// Restores the terminal and takes the handlers away again (pc::Shutdown).
void LeaveTtyMode();
// Writes all of `s` on a terminal descriptor, waiting a bounded while for
// room; async-signal-safe.
void WriteToTerminal(int fd, const char* s, size_t n);

}  // namespace pc
