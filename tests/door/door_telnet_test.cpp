// A caller on a real telnet client: the client runs in tmux and connects to
// the test, which hands the accepted socket to the door as the board would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "tests/door/process.h"
#include "tests/shell_util.h"

namespace door_test {
namespace {

using test_util::Shell;
using test_util::WaitFor;

TEST(DoorTelnet, RealTelnetClientSeesTheFrontScreenAndEndsIt) {
  if (system("command -v tmux >/dev/null && command -v telnet >/dev/null") != 0)
    GTEST_SKIP() << "tmux or telnet is not installed";
  std::string dir = TempDir();
  ProcessResult made = RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir,
                                   "--remote", "--baud", "33600", "--board-name", "Telnet Towers"},
                                  {}, "");
  ASSERT_EQ(made.exit_code, 0) << made.output;

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  std::string session = "doortelnet" + std::to_string(getpid());
  std::string tmux = "tmux -L " + session + " ";
  Shell(tmux + "new-session -d -s " + session + " -x 80 -y 25 'telnet 127.0.0.1 " +
        std::to_string(port) + "; sleep 30'");
  int line = accept(listener, nullptr, nullptr);
  ASSERT_GE(line, 0);
  close(listener);

  std::string dos_dir = DosPath(dir);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    setenv("PCEXPRESS", dos_dir.c_str(), 1);
    setenv("DOORPC_CONSOLE", "none", 1);
    setenv("DOORPC_COM1", ("fd:" + std::to_string(line) + ",telnet").c_str(), 1);
    std::string door = DoorPath();
    execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto pane = [&] { return Shell(tmux + "capture-pane -p -t " + session); };
  bool shown = WaitFor([&] { return pane().find("Press any key") != std::string::npos; }, 30);
  std::string screen = pane();
  EXPECT_TRUE(shown) << screen;
  // The fields stand where the cursor moves put them; a terminal whose clear
  // does not home the cursor shows them apart from the frame.
  EXPECT_NE(screen.find("33600"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Telnet Towers"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[Gale Crew Studios]"), std::string::npos) << screen;

  // In line mode the client holds the key until Enter; in character mode the
  // Enter arrives after the door has ended.
  Shell(tmux + "send-keys -t " + session + " x Enter");
  int status = 0;
  bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  Shell(tmux + "kill-server");
  close(line);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace door_test
