// The kit's shell support: the serial port released around a child program,
// a command run with the door swapped out, and the sysop's DOS shell (what
// Alt-J does during a call).
#pragma once
#include "support/text.h"

namespace kit {

// Unless LocalMode: the output still queued sent (for a bounded time), the
// UART's registers saved and the port's interrupts suspended
// with its vector given back (the door's interrupt service is swapped out
// while a child runs).
void ReleasePort();
// Unless LocalMode: the registers put back and the port resumed.
void ReclaimPort();
// The command processor runs `Command` ("/C " + it), or interactively when
// it is empty, with the door always swapped out; the port is released
// around it. The result is not looked at: a child that cannot run simply
// returns at once.
void RunCommand(const Text& Command);
// The sysop's DOS shell: the caller is told, the shell's prompt names the
// way back, and when the sysop types EXIT both directions are flushed and
// the caller is told again.
void ShellToDos();

}  // namespace kit
