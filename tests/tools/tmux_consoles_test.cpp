// The node consoles' tmux server: the windows' commands run whatever the
// user's login shell is, and a failure says what went wrong.
#include "tools/nodehost/tmux_consoles.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/door/process.h"
#include "tests/shell_util.h"

namespace nodehost {
namespace {

using test_util::WaitFor;

class TmuxConsolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    dir_ = door_test::TempDir();
    server_ = "consoles" + std::to_string(getpid());
    if (const char* shell = getenv("SHELL")) shell_ = shell;
    if (const char* path = getenv("PATH")) path_ = path;
  }
  void TearDown() override {
    test_util::Shell("tmux -L " + server_ + " kill-server 2>/dev/null");
    setenv("PATH", path_.c_str(), 1);
    if (shell_.empty())
      unsetenv("SHELL");
    else
      setenv("SHELL", shell_.c_str(), 1);
  }
  std::string dir_, server_, shell_, path_;
};

// A service user's shell is nologin (or false): tmux would run each window's
// command through it, and the window would end at once.
TEST_F(TmuxConsolesTest, WindowsRunWhateverTheLoginShell) {
  for (const char* shell : {"/usr/sbin/nologin", "/bin/false"}) {
    if (access(shell, X_OK) != 0) continue;
    setenv("SHELL", shell, 1);
    // A server of each shell's own: the last one may still be on its way out.
    std::string server = server_ + (std::string(shell).ends_with("false") ? "f" : "n");
    TmuxConsoles consoles(server);
    std::string mark = dir_ + "/ran";
    unlink(mark.c_str());
    ASSERT_TRUE(consoles.Start(
        {1, 2},
        {"echo one >>" + mark + "; exec sleep 60", "echo two >>" + mark + "; exec sleep 60"},
        dir_ + "/log"))
        << shell << ": " << consoles.Failure();
    EXPECT_TRUE(WaitFor([&] { return door_test::ReadFile(mark).size() == 8; }, 10))
        << shell << ": " << door_test::ReadFile(mark);
    std::string windows =
        test_util::Shell("tmux -L " + server + " list-windows -t nodes -F '#I #W'");
    EXPECT_EQ(windows, "1 node1 free\n2 node2 free\n10 calls\n") << shell;
    consoles.Stop();
  }
}

TEST_F(TmuxConsolesTest, AFailureNamesItsCause) {
  TmuxConsoles first(server_);
  ASSERT_TRUE(first.Start({1}, {"exec sleep 60"}, dir_ + "/log")) << first.Failure();
  // A second host on the same server.
  TmuxConsoles second(server_);
  EXPECT_FALSE(second.Start({1}, {"exec sleep 60"}, dir_ + "/log"));
  EXPECT_EQ(second.Failure(),
            "tmux new-session: duplicate session: nodes (another node host uses "
            "the tmux server '" +
                server_ + "'; --tmux NAME picks another)");
  first.Stop();
  // No tmux at all.
  setenv("PATH", dir_.c_str(), 1);
  TmuxConsoles none(server_ + "none");
  EXPECT_FALSE(none.Start({1}, {"exec sleep 60"}, dir_ + "/log"));
  EXPECT_EQ(none.Failure(), "tmux is not installed (no tmux on PATH)");
}

// Names for every window of a large board at once (a burst of callers):
// they go to tmux in runs that each fit what a tmux client may send, and
// every window gets its own.
TEST_F(TmuxConsolesTest, ABurstOfLabelsReachesEveryWindow) {
  TmuxConsoles consoles(server_);
  std::vector<int> nodes;
  std::vector<std::string> commands;
  for (int n = 1; n <= 250; ++n) {
    nodes.push_back(n);
    commands.push_back("exec sleep 60");
  }
  ASSERT_TRUE(consoles.Start(nodes, commands, dir_ + "/log")) << consoles.Failure();
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\u256c";  // three bytes each in UTF-8
  for (int n : nodes) consoles.Label(n, wide + std::to_string(n));
  for (int i = 0; i < 1000 && consoles.BusyFd() >= 0; ++i) {
    pollfd p{consoles.BusyFd(), POLLIN, 0};
    poll(&p, 1, 100);
    if (p.revents) consoles.Reap();
  }
  EXPECT_LT(consoles.BusyFd(), 0);
  std::string windows = test_util::Shell("tmux -L " + server_ + " list-windows -t nodes -F '#W'");
  for (int n : nodes)
    EXPECT_NE(windows.find("node" + std::to_string(n) + " " + wide + std::to_string(n) + "\n"),
              std::string::npos)
        << n;
  consoles.Stop();
}

}  // namespace
}  // namespace nodehost
