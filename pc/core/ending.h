// An ending the host asks for (a signal the runtime catches): noted at once,
// taken up at the next yield, where the program can still end in good order
// (its exit procedures run as for any other halt).
#pragma once
#include <sys/types.h>

namespace pc {

using EndingAction = void (*)(int signal);

// Async-signal-safe; a second note before the first is taken up is dropped.
void NoteEnding(int signal);
int PendingEnding();
// What a yield does with a pending ending. Without an action it waits.
void SetEndingAction(EndingAction action);
void ForgetEnding();
// Hands a pending ending to the action, once; the yields call it.
void TakeUpEnding();

// A host program the machine waits for (`child` -1: none), on the terminal
// `terminal` (-1: none). An ending asked for while it runs, or already
// pending, hangs it up as a closed terminal would: SIGHUP to it and to the
// terminal's foreground group when that is another's (an interactive shell
// ignores SIGTERM, and its foreground job is a group of its own), so the
// machine gets on to its ending.
void SetEndingChild(pid_t child, int terminal);

}  // namespace pc
