#include "pc/core/ending.h"

#include <signal.h>

namespace pc {
namespace {

volatile sig_atomic_t g_pending = 0;
EndingAction g_action = nullptr;

}  // namespace

void NoteEnding(int signal) {
  if (g_pending == 0) g_pending = signal;
}

int PendingEnding() {
  return g_pending;
}

void ForgetEnding() {
  g_pending = 0;
}

void SetEndingAction(EndingAction action) {
  g_action = action;
}

void TakeUpEnding() {
  int signal = g_pending;
  if (signal == 0 || !g_action) return;
  g_pending = 0;
  g_action(signal);
}

}  // namespace pc
