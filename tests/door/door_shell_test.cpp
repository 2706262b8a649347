// The sysop's DOS shell end to end: the built door on a real terminal (tmux)
// run by a board script that hands it a caller on a TCP connection; the
// sysop presses Alt-J, types commands at the host shell's prompt and EXIT,
// and the call goes on. Once for each swap target.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/door/tmux_call.h"
#include "tests/shell_util.h"

namespace door_test {
namespace {

using test_util::WaitFor;

const char kPrompt[] = "Oo [Press any key to Continue!] oO \r\n";

struct SwapCase {
  const char* name;
  const char* setting;  // of the machine
};

class DoorShell : public TmuxCall, public ::testing::WithParamInterface<SwapCase> {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    listener_ = LoopbackListener(port_);
    ASSERT_GE(listener_, 0);
  }
  void TearDown() override {
    TmuxCall::TearDown();
    if (caller_ >= 0) close(caller_);
    if (listener_ >= 0) close(listener_);
  }

  std::string CallerReads(const std::string& wanted, int seconds = 30) {
    received_ += ReadUntil(caller_, wanted, seconds);
    return received_;
  }
  bool PaneShows(const std::string& text, int seconds = 30) {
    return WaitFor([&] { return Pane().find(text) != std::string::npos; }, seconds);
  }
  void Press(const std::string& keys) {
    Type(keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  int listener_ = -1, caller_ = -1, port_ = 0;
  std::string received_;
};

TEST_P(DoorShell, AltJShellsOutAndTheCallGoesOnAfterExit) {
  dir_ = TempDir();
  ProcessResult made =
      RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir_, "--remote", "--com", "1",
                  "--minutes", "45", "--board-name", "My Board"},
                 {}, "");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  std::filesystem::create_directories(dir_ + "/swap");
  std::string script = dir_ + "/board.sh";
  FILE* f = fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f,
          "cd %s\nexec 3<>/dev/tcp/127.0.0.1/%d\n"
          "PCEXPRESS='%s' TEMP='%s' DOORPC_CONSOLE=tty DOORPC_COM1=fd:3 DOORPC_SHELL=/bin/sh %s %s "
          "2>err.txt\n"
          "echo $? > rc\nsleep 60\n",
          dir_.c_str(), port_, DosPath(dir_).c_str(), DosPath(dir_ + "/swap").c_str(),
          GetParam().setting, DoorPath().c_str());
  fclose(f);
  StartCaller("bash " + script);
  pollfd p{listener_, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 30'000), 1) << "the board did not call";
  caller_ = accept(listener_, nullptr, nullptr);
  ASSERT_GE(caller_, 0);
  ASSERT_NE(CallerReads(kPrompt).find(kPrompt), std::string::npos) << received_;
  ASSERT_TRUE(PaneShows("Press any key to Continue!"));

  Press("M-j");
  ASSERT_NE(CallerReads("SysOp has left the building...").find("SysOp has left the building..."),
            std::string::npos)
      << received_;
  ASSERT_TRUE(PaneShows("Type \"EXIT\" to return to VARNOK Version 2.67")) << Pane();
  // The sysop's shell has the terminal, and nothing of the caller's line.
  Press("'ls; for f in /proc/$$/fd/*; do readlink $f; done > fds.txt' Enter");
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir_ + "/fds.txt").empty(); }, 30)) << Pane();
  EXPECT_TRUE(PaneShows("PCEDOOR.DA0")) << Pane();  // what ls showed
  std::string fds = ReadFile(dir_ + "/fds.txt");
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  std::string shell_screen = Pane();
  Press("exit Enter");

  std::string after = CallerReads("Thnx for waiting.");
  size_t left = after.find("SysOp has left the building...");
  size_t back = after.find("Thnx for waiting.");
  ASSERT_NE(back, std::string::npos)
      << after << ReadFile(dir_ + "/err.txt") << ReadFile(dir_ + "/rc");
  EXPECT_EQ(after.substr(left, back - left), "SysOp has left the building...");
  // The door's screen again, on the sysop's terminal.
  EXPECT_TRUE(PaneShows("Press any key to Continue!")) << Pane();
  EXPECT_EQ(Pane().find("Type \"EXIT\""), std::string::npos) << Pane();
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/swap"));

  // The call goes on: the caller's key ends the door with 0.
  ASSERT_EQ(write(caller_, "x", 1), 1);
  std::string rc;
  ASSERT_TRUE(WaitFor([&] { return !(rc = ReadFile(dir_ + "/rc")).empty(); }, 30)) << Pane();
  EXPECT_EQ(rc, "0\n");
  ProcessResult shown =
      RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "show", dir_}, {}, "");
  EXPECT_EQ(shown.exit_code, 0) << shown.output;
  EXPECT_NE(shown.output.find("My Board"), std::string::npos) << shown.output;
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/swap"));
}

INSTANTIATE_TEST_SUITE_P(Targets, DoorShell,
                         ::testing::Values(SwapCase{"Ems", "DOORPC_EMS=2048"},
                                           SwapCase{"Xms", "DOORPC_XMS=2048"},
                                           SwapCase{"File", "DOORPC_EMS=off"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace door_test
