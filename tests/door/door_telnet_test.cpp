// A caller on a real telnet client: the client runs in tmux and connects to
// the test, which hands the accepted socket to the door as the board would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/door/tmux_call.h"
#include "tests/shell_util.h"

namespace door_test {
namespace {

using test_util::WaitFor;

// The board's side: board files, a listening socket the client connects to,
// and the door started on the accepted socket.
class TelnetCall : public TmuxCall {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null && command -v telnet >/dev/null") != 0)
      GTEST_SKIP() << "tmux or telnet is not installed";
    dir_ = TempDir();
    ProcessResult made =
        RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir_, "--remote", "--baud",
                    "33600", "--board-name", "Telnet Towers"},
                   {}, "");
    ASSERT_EQ(made.exit_code, 0) << made.output;

    int port = 0;
    int listener = LoopbackListener(port);
    ASSERT_GE(listener, 0);

    StartCaller("telnet 127.0.0.1 " + std::to_string(port) + "; sleep 30");
    line_ = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(line_, 0);

    std::string dos_dir = DosPath(dir_);
    pid_ = fork();
    if (pid_ == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      setenv("PCEXPRESS", dos_dir.c_str(), 1);
      setenv("DOORPC_CONSOLE", "none", 1);
      setenv("DOORPC_SCREEN_DUMP", (dir_ + "/screen.bin").c_str(), 1);
      setenv("DOORPC_COM1", ("fd:" + std::to_string(line_) + ",telnet").c_str(), 1);
      std::string door = DoorPath();
      execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
};

TEST_F(TelnetCall, RealTelnetClientSeesTheFrontScreenAndEndsIt) {
  bool shown = WaitFor([&] { return Pane().find("Press any key") != std::string::npos; }, 30);
  std::string screen = Pane();
  EXPECT_TRUE(shown) << screen;
  // The fields stand where the cursor moves put them; a terminal whose clear
  // does not home the cursor shows them apart from the frame.
  EXPECT_NE(screen.find("33600"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Telnet Towers"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[Gale Crew Studios]"), std::string::npos) << screen;

  // In line mode the client holds the key until Enter; in character mode the
  // Enter arrives after the door has ended.
  Type("x Enter");
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(TelnetCall, ClientGoingAwayIsCarrierLoss) {
  ASSERT_TRUE(WaitFor([&] { return Pane().find("Press any key") != std::string::npos; }, 30));
  StopCaller();  // the telnet client dies with its terminal
  EXPECT_EQ(ExitCode(), 99);
  std::string dump = ReadFile(dir_ + "/screen.bin");
  bool said = false;
  for (int row = 1; row <= 25; ++row)
    said |=
        DumpRow(dump, row).find("No carrier..., Exiting with error level 99.") != std::string::npos;
  EXPECT_TRUE(said);
}

}  // namespace
}  // namespace door_test
