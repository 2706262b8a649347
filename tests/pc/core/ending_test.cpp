// An ending asked for while the machine waits for a host program: the
// program is hung up, whether the ending came before or during its run.
#include "pc/core/ending.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pc {
namespace {

// Ignores SIGTERM as an interactive shell does; SIGHUP ends it.
pid_t ShellLikeChild() {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_DFL);
    for (;;) pause();
  }
  return pid;
}

// The signal that ended `pid` within `ms`; -1 when it still ran (then it is killed).
int EndingSignal(pid_t pid, int ms = 5000) {
  int status = 0;
  for (int i = 0; i < ms / 10; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    usleep(10'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(EndingChild, AnEndingDuringTheProgramHangsItUp) {
  ForgetEnding();
  pid_t child = ShellLikeChild();
  SetEndingChild(child, -1);
  NoteEnding(SIGTERM);
  EXPECT_EQ(EndingSignal(child), SIGHUP);
  SetEndingChild(-1, -1);
  EXPECT_EQ(PendingEnding(), SIGTERM);  // the machine still ends after it
  ForgetEnding();
}

TEST(EndingChild, AnEndingPendingBeforeTheProgramHangsItUpAtOnce) {
  ForgetEnding();
  NoteEnding(SIGTERM);
  pid_t child = ShellLikeChild();
  SetEndingChild(child, -1);
  EXPECT_EQ(EndingSignal(child), SIGHUP);
  SetEndingChild(-1, -1);
  ForgetEnding();
}

TEST(EndingChild, NoProgramNoSignal) {
  ForgetEnding();
  pid_t child = ShellLikeChild();
  SetEndingChild(child, -1);
  SetEndingChild(-1, -1);  // it ended its run before the ending came
  NoteEnding(SIGTERM);
  EXPECT_EQ(EndingSignal(child, 300), -1);  // still running: killed by the test
  ForgetEnding();
}

}  // namespace
}  // namespace pc
