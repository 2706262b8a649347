#include "pc/core/ending.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "pc/core/pump.h"

namespace pc {
namespace {

volatile sig_atomic_t g_pending = 0;
EndingAction g_action = nullptr;

// Wakes a yield that is waiting in poll(): a signal that lands just before
// the wait would otherwise be taken up only at the next deadline, and a
// waiting door may have none for minutes.
class Wake : public PumpClient {
 public:
  Wake() {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  int WriteEnd() const { return fds_[1]; }
  void Prepare(std::vector<pollfd>& fds, int64_t&) override {
    if (fds_[0] >= 0) fds.push_back({fds_[0], POLLIN, 0});
  }
  void Service(const pollfd* fds, size_t count, int64_t) override {
    // The pipe holds bytes only after a signal: other rounds read nothing.
    if (count == 0 || !(fds[0].revents & POLLIN)) return;
    char buf[64];
    while (fds_[0] >= 0 && read(fds_[0], buf, sizeof buf) > 0) {
    }
  }

 private:
  int fds_[2];
};

Wake* g_wake = nullptr;
volatile int g_wake_fd = -1;
volatile pid_t g_child = -1;
volatile int g_child_terminal = -1;

// Async-signal-safe.
void HangUpChild() {
  pid_t child = g_child;
  if (child <= 0) return;
  int terminal = g_child_terminal;
  pid_t group = terminal >= 0 ? tcgetpgrp(terminal) : -1;
  if (group > 0 && group != getpgrp()) {
    kill(-group, SIGHUP);
    kill(-group, SIGCONT);
  }
  kill(child, SIGHUP);
  kill(child, SIGCONT);
}

}  // namespace

void NoteEnding(int signal) {
  if (g_pending != 0) return;
  g_pending = signal;
  if (g_wake_fd >= 0) (void)!write(g_wake_fd, "E", 1);
  HangUpChild();
}

void SetEndingChild(pid_t child, int terminal) {
  g_child_terminal = terminal;
  g_child = child;
  // An ending noted before the child was set is passed on now (twice, when
  // it lands in between, which does no harm).
  if (g_pending != 0) HangUpChild();
}

int PendingEnding() {
  return g_pending;
}

void ForgetEnding() {
  g_pending = 0;
}

void SetEndingAction(EndingAction action) {
  g_action = action;
  if (action) {
    if (!g_wake) {
      g_wake = new Wake();
      g_wake_fd = g_wake->WriteEnd();
    }
    AddPumpClient(g_wake);
  } else if (g_wake) {
    RemovePumpClient(g_wake);
  }
}

void TakeUpEnding() {
  int signal = g_pending;
  if (signal == 0 || !g_action) return;
  g_pending = 0;
  g_action(signal);
}

}  // namespace pc
