// An ending the host asks for (a signal the runtime catches): noted at once,
// taken up at the next yield, where the program can still end in good order
// (its exit procedures run as for any other halt).
#pragma once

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

}  // namespace pc
