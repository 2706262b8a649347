// The sysop's terminal is given back as it was however the process ends.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "pc/console/terminal.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "tests/pc/console/terminal_pty.h"

namespace pc {
namespace {

char kConsoleTty[] = "DOORPC_CONSOLE=tty";
char* kEnv[] = {kConsoleTty, nullptr};

constexpr int kExitCall = 0;  // the process calls exit() without shutting the machine down

struct Ending {
  int signal;  // or kExitCall
  const char* name;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerTakesFaults = true;  // it reports the fault and exits instead
#else
constexpr bool kSanitizerTakesFaults = false;
#endif

int g_ready_fd = -1, g_go_fd = -1;

// The door's main routine in the child: tells the test it runs, then waits.
void WaitingDoor() {
  char r = 'R';
  if (write(g_ready_fd, &r, 1) != 1) _exit(90);
  if (read(g_go_fd, &r, 1) != 1) _exit(91);  // until the test has seen the raw mode
  for (;;) pause();
}

class TerminalRestoreTest : public ::testing::TestWithParam<Ending> {};

TEST_P(TerminalRestoreTest, TerminalIsGivenBack) {
  const Ending ending = GetParam();
  testing::Pty pty(25, 80, /*read_now=*/false);
  ASSERT_TRUE(pty.ok());
  termios original;
  ASSERT_EQ(tcgetattr(pty.slave(), &original), 0);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetTerminalFds(pty.slave(), pty.slave());
    Boot(0, nullptr, kEnv);
    if (ending.signal == SIGFPE) {  // the runtime's own fault: run as the door does
      g_ready_fd = ready[1];
      g_go_fd = go[0];
      RunProgram(WaitingDoor);
      _exit(92);
    }
    char r = 'R';
    if (write(ready[1], &r, 1) != 1) _exit(90);
    if (read(go[0], &r, 1) != 1) _exit(91);  // until the test has seen the raw mode
    if (ending.signal == kExitCall) std::exit(3);
    for (;;) pause();
  }
  pty.StartReading();
  close(ready[1]);
  pollfd p = {ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20'000), 1);
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);

  termios running;
  ASSERT_EQ(tcgetattr(pty.slave(), &running), 0);
  EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);  // the machine had it raw

  if (ending.signal == kExitCall) {
    ASSERT_EQ(write(go[1], &r, 1), 1);
  } else {
    kill(child, ending.signal);
  }
  close(go[0]);
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (ending.signal == kExitCall) {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
  } else if (ending.signal == SIGFPE) {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 200);  // division by zero, reported by the runtime
  } else if (kSanitizerTakesFaults && (ending.signal == SIGSEGV || ending.signal == SIGBUS)) {
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
  } else {
    // The signal was passed on: the process ended by it, as without the machine.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), ending.signal);
  }

  termios after;
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, original.c_lflag);
  EXPECT_EQ(after.c_iflag, original.c_iflag);
  EXPECT_EQ(after.c_oflag, original.c_oflag);
  EXPECT_EQ(after.c_cflag, original.c_cflag);
  std::string out = pty.Drain();
  EXPECT_NE(out.find("\033[?1049h"), std::string::npos);
  EXPECT_NE(out.find("\033[?1049l"), std::string::npos);
  EXPECT_LT(out.find("\033[?1049h"), out.rfind("\033[?1049l"));
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminalRestoreTest,
                         ::testing::Values(Ending{kExitCall, "exit"}, Ending{SIGTERM, "SIGTERM"},
                                           Ending{SIGINT, "SIGINT"}, Ending{SIGHUP, "SIGHUP"},
                                           Ending{SIGQUIT, "SIGQUIT"}, Ending{SIGABRT, "SIGABRT"},
                                           Ending{SIGSEGV, "SIGSEGV"}, Ending{SIGBUS, "SIGBUS"},
                                           Ending{SIGFPE, "SIGFPE"}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pc
