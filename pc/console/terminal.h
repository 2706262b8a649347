// The sysop's terminal: the renderer that draws video memory on it, the
// keyboard that turns its key sequences into BIOS key words, the speaker, and
// the screen dump at exit.
//
// DOORPC_CONSOLE=tty draws on the terminal, =none keeps the screen in memory;
// unset, the terminal is drawn on when its output is a terminal. A serial
// line on stdio owns standard input and output, and so does a line whose
// descriptor is the same file as either (the caller's socket handed over
// twice): the console is then not drawn there and the keyboard does not read
// it. The keyboard reads standard input only when it is a terminal and the
// console is not `none`.
#pragma once
#include <string>
#include <vector>

namespace pc {

struct MachineSettings;

// `wire_fds`: the host descriptors of the serial lines (SerialHostFds).
void InstallTerminal(const MachineSettings& settings, const std::vector<int>& wire_fds);
void ShutdownTerminal();

// The terminal is standard input and output unless a test or tool points the
// machine at another one before Boot.
void SetTerminalFds(int in_fd, int out_fd);

// Lends the terminal to a host program run from the machine (the command
// processor, an EXEC'd program): the terminal as it was before the machine,
// no keys read and no frames drawn until ResumeTerminal takes it back and
// draws the whole screen again.
void SuspendTerminal();
void ResumeTerminal();

// The descriptors of the sysop's terminal that a host program run from the
// machine may use as its console; -1 where a serial line owns standard input
// or output (a caller must never reach the sysop's programs).
void TerminalFdsForChild(int& in_fd, int& out_fd);

// True while the machine draws on the terminal.
bool ConsoleDrawn();

// A warning for the sysop's log, as one line on standard error. While the
// machine draws on the terminal that standard error also is, the line would
// vanish under the screen: it waits until the terminal is given back and
// then stands under the last screen.
void WriteStderrLine(const std::string& line);

}  // namespace pc
