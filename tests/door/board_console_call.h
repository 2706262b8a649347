// A call as a board makes it with the sysop at the node's console: the
// built door on a real terminal (tmux) run by the board's script, which opens
// the caller's TCP connection and hands it to the door, keeping its own copy
// as a board does, and notes the door's exit code.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/door/tmux_call.h"
#include "tests/shell_util.h"

namespace door_test {

using test_util::WaitFor;

inline constexpr char kPrompt[] = "Oo [Press any key to Continue!] oO \r\n";

class BoardConsoleCall : public TmuxCall {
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
  // `door_settings`: more NAME=VALUE settings on the door's command line.
  void StartCall(const std::vector<std::string>& board_options,
                 const std::string& door_settings = "") {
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
            "PCEXPRESS='%s' DOORPC_CONSOLE=tty DOORPC_COM1=fd:3 %s %s\n"
            "echo $? > rc\necho \"door ended\"\necho \"board here\" >&3 2>/dev/null\nsleep 60\n",
            dir_.c_str(), port_, DosPath(dir_).c_str(), door_settings.c_str(), DoorPath().c_str());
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

}  // namespace door_test
