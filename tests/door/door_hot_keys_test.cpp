// The sysop's hot keys end to end: the built door on a real terminal (tmux)
// with the sysop's keys typed there as a terminal sends them (xterm
// sequences for Shift and Alt), and a caller on a TCP connection that the
// board (a shell script) opens and hands to the door, keeping its own copy as
// a board does. The door is the board's child here, not the test's: the
// board's script notes its exit code.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// The sysop's terminal runs the board's script, which runs the door.
class DoorHotKeys : public TmuxCall {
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

  // The board: connects the caller's line as fd 3, runs the door on the
  // sysop's terminal, notes its exit code, then says a word on the line
  // (which reaches the caller only if the door left the line up).
  void StartCall(const std::vector<std::string>& board_options) {
    std::vector<std::string> options = {"--remote",     "--com",      "1",
                                        "--board-name", "My Board",   "--minutes",
                                        "45",           "--security", "10"};
    options.insert(options.end(), board_options.begin(), board_options.end());
    dir_ = MakeBoard(options);
    std::string script = dir_ + "/board.sh";
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f,
            "cd %s\nexec 3<>/dev/tcp/127.0.0.1/%d\n"
            "PCEXPRESS='%s' DOORPC_CONSOLE=tty DOORPC_COM1=fd:3 %s\n"
            "echo $? > rc\necho \"door ended\"\necho \"board here\" >&3 2>/dev/null\nsleep 60\n",
            dir_.c_str(), port_, DosPath(dir_).c_str(), DoorPath().c_str());
    fclose(f);
    StartCaller("bash " + script);
    pollfd p{listener_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30'000), 1) << "the board did not call";
    caller_ = accept(listener_, nullptr, nullptr);
    ASSERT_GE(caller_, 0);
    received_ = ReadUntil(caller_, kPrompt);
    ASSERT_NE(received_.find(kPrompt), std::string::npos) << received_;
    ASSERT_TRUE(PaneShows("Press any key to Continue!"));
  }

  // The sysop presses a key, named as tmux names it; a pause after it, so
  // that the next key's ESC is not taken for an Alt.
  void Press(const std::string& key) {
    Type(key);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string PaneRow(int row) {
    std::string pane = Pane();
    size_t at = 0;
    for (int i = 1; i < row && at != std::string::npos; ++i) {
      at = pane.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    return pane.substr(at, pane.find('\n', at) - at);
  }
  bool PaneShows(const std::string& text) {
    return WaitFor([&] { return Pane().find(text) != std::string::npos; }, 30);
  }
  // The door's exit code as the board noted it; -1 while it runs.
  int BoardNotedExit(int seconds = 30) {
    std::string rc;
    WaitFor([&] { return !(rc = ReadFile(dir_ + "/rc")).empty(); }, seconds);
    return rc.empty() ? -1 : std::stoi(rc);
  }
  // What the caller receives up to the end of the connection (or `wanted`).
  std::string CallerReads(const std::string& wanted, int seconds = 30) {
    received_ += ReadUntil(caller_, wanted, seconds);
    return received_;
  }
  bool ConnectionClosed() {
    pollfd p{caller_, POLLIN, 0};
    char c;
    while (poll(&p, 1, 10'000) == 1) {
      ssize_t n = read(caller_, &c, 1);
      if (n <= 0) return true;
      received_ += c;
    }
    return false;
  }
  uint16_t DropFileLevel() {
    std::string drop = ReadFile(dir_ + "/PCEDOOR.DA0");
    if (drop.size() < 1145) return 0xFFFF;
    return uint16_t(uint8_t(drop[1143]) | uint8_t(drop[1144]) << 8);
  }

  int listener_ = -1, caller_ = -1, port_ = 0;
  std::string received_;
};

TEST_F(DoorHotKeys, TheSysopPagesTheBarAndChatsWhileTheDoorWaits) {
  StartCall({"--name", "Ann Lee"});
  EXPECT_NE(PaneRow(2).find("VARNOK door kit v2.67"), std::string::npos) << Pane();
  Press("F10");
  EXPECT_TRUE(WaitFor([&] { return PaneRow(2).find("VARNOK") == std::string::npos; }, 10))
      << Pane();
  Press("F1");
  EXPECT_TRUE(PaneShows(" User [Ann Lee")) << Pane();
  EXPECT_EQ(PaneRow(2).substr(0, 10), " Comment [");
  EXPECT_EQ(BoardNotedExit(0), -1) << "the door still waits";

  Press("M-c");
  Press("h");
  ASSERT_EQ(write(caller_, "i", 1), 1);
  EXPECT_TRUE(PaneShows("hi")) << Pane();
  // The sysop's key reached the caller in the sysop's chat colour.
  EXPECT_NE(CallerReads("\033[0;1;33mh").find("\033[0;1;33mh"), std::string::npos);
  ASSERT_EQ(write(caller_, "\033", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(BoardNotedExit(0), -1) << "the chat's ESC is not the door's key";
  ASSERT_EQ(write(caller_, "x", 1), 1);
  EXPECT_EQ(BoardNotedExit(), 0);
}

TEST_F(DoorHotKeys, AltQThrowsTheCallerBackWithTheLineUp) {
  StartCall({});
  Press("F2");
  Press("S-PPage");
  Press("S-Up");
  EXPECT_TRUE(PaneShows(" LvL [ 15]")) << Pane();
  EXPECT_TRUE(PaneShows(" Min [ 46]")) << Pane();
  Press("M-q");
  EXPECT_EQ(BoardNotedExit(), 1);
  std::string got = CallerReads("board here");
  EXPECT_NE(got.find("The Sysop is throwing you out of the door!\r\n"
                     "Standby as control returns to My Board\r\n5 4 3 2 1 Poff!"),
            std::string::npos)
      << got;
  // The board's word after the door's last ones: the line is still up.
  ASSERT_NE(got.find("board here"), std::string::npos) << got;
  EXPECT_GT(got.find("board here"), got.find("Poff!")) << got;
  EXPECT_EQ(DropFileLevel(), 15);
  EXPECT_TRUE(PaneShows("door ended")) << Pane();
}

TEST_F(DoorHotKeys, AltHHangsUp) {
  StartCall({});
  Press("M-h");
  EXPECT_EQ(BoardNotedExit(), 0);
  EXPECT_TRUE(ConnectionClosed());
  EXPECT_EQ(received_.find("board here"), std::string::npos);
  EXPECT_EQ(DropFileLevel(), 10);
}

TEST_F(DoorHotKeys, AltLLocksOutAndHangsUp) {
  StartCall({});
  FILE* f = fopen((dir_ + "/LOCKOUT").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("Locked out.", f);
  fclose(f);
  Press("M-l");
  EXPECT_EQ(BoardNotedExit(), 0);
  EXPECT_TRUE(ConnectionClosed());
  EXPECT_NE(received_.find("Locked out.\r\n"), std::string::npos) << received_;
  EXPECT_EQ(received_.find("board here"), std::string::npos);
  EXPECT_EQ(DropFileLevel(), 0);
}

}  // namespace
}  // namespace door_test
