// The sysop's DOS shell on a node's console when the call does not end the
// usual way: the host stopping meanwhile, the door killed under it.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/core/board_files.h"
#include "tests/tools/nodehost_fixture.h"

namespace door_test {
namespace {

namespace fs = std::filesystem;

// The processes of session `sid` other than its leader.
std::vector<pid_t> SessionMembers(pid_t sid) {
  std::vector<pid_t> members;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile("/proc/" + name + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4)
      continue;
    pid_t pid = std::stoi(name);
    if (session == sid && pid != sid && state != 'Z') members.push_back(pid);
  }
  return members;
}

std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t c; in >> c;) out.push_back(c);
  return out;
}

class NodeConsole : public NodeHost {
 protected:
  std::string Tmux(const std::string& args) { return Shell("tmux -L " + server_ + " " + args); }
  // The sysop's key on node 1's console, as tmux names it.
  void Press(const std::string& key) {
    Tmux("send-keys -t nodes:1 " + key);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  bool ConsoleShows(const std::string& text, int seconds = 30) {
    return WaitFor([&] { return Pane(server_, "nodes:1").find(text) != std::string::npos; },
                   seconds);
  }
  std::string Display(const std::string& format) {
    std::string out = Tmux("display-message -p -t nodes:1 '" + format + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Ann on node 1, the sysop in the DOS shell with a program running in it
  // (its own group in the terminal's foreground).
  int CallerWithTheSysopInTheShell(const std::vector<std::string>& keys_first) {
    std::string seen;
    int ann = RawCaller("Ann", seen);
    EXPECT_NE(seen.find(kFrontPrompt), std::string::npos) << seen;
    EXPECT_TRUE(ConsoleShows("Press any key to Continue!")) << Pane(server_, "nodes:1");
    board_before_ = Entries(dir_ + "/board");
    for (const std::string& k : keys_first) Press(k);
    Press("M-j");
    EXPECT_TRUE(ConsoleShows("Type \"EXIT\"")) << Pane(server_, "nodes:1");
    Press("'sleep 300' Enter");
    return ann;
  }
  std::vector<std::string> board_before_;
  int MinutesLeft(int node) {
    std::string drop = ReadFile(dir_ + "/board/PCEDOOR.DA" + std::to_string(node));
    if (drop.size() != kit::kPceDoorSize) return -1;
    return kit::pcedoor::MinutesLeftField.Get(reinterpret_cast<const uint8_t*>(drop.data()));
  }
};

// A stop while the sysop is in the shell ends the shell, and the door then
// ends through its exit procedure: the minutes the sysop gave reach the drop
// file, the swap file and the door's own temporary directory go.
TEST_F(NodeConsole, AStopEndsTheSysopsShellAndTheDoorEndsInGoodOrder) {
  StartHost();
  int ann = CallerWithTheSysopInTheShell({"S-Right", "S-Right", "S-Right", "S-Right"});
  ASSERT_GE(ann, 0);
  // The swap file in the board directory (the door's current one), the
  // door's drive Z: and the host's channel in TMPDIR.
  EXPECT_EQ(Entries(dir_ + "/board").size(), board_before_.size() + 1);
  std::vector<std::string> temporary = Entries(tmp_);
  EXPECT_TRUE(std::any_of(temporary.begin(), temporary.end(), [](const std::string& n) {
    return n.starts_with("doorpc-z.");
  })) << testing::PrintToString(temporary);
  EXPECT_EQ(StopHost(), 0);
  EXPECT_TRUE(ReadToEnd(ann).ends_with("The board is shutting down. Please call again later.\r\n"));
  std::string log = Log();
  EXPECT_NE(log.find("caller=\"Ann\""), std::string::npos) << log;
  EXPECT_NE(log.find(" exit=143 "), std::string::npos) << log;
  EXPECT_GT(MinutesLeft(1), 60);  // 60 and twenty the sysop gave, a few used
  EXPECT_EQ(Entries(tmp_), std::vector<std::string>{}) << Log();
  std::erase(
      board_before_,
      std::filesystem::path(RecordPath()).filename().string());  // the host's own, gone with it
  EXPECT_EQ(Entries(dir_ + "/board"), board_before_);
}

class KilledDoor : public NodeConsole, public ::testing::WithParamInterface<bool> {};

// A door killed, on its own screen (raw mode, the alternate screen) or while
// the sysop's shell runs a job: the console ends what the door left, takes
// its terminal back as it was, and the next call on the node has the
// sysop's keys.
TEST_P(KilledDoor, WhatItLeftIsEndedAndTheNextCallHasTheSysopsKeys) {
  const bool in_shell = GetParam();
  StartHost();
  pid_t console = std::stoi(Display("#{pane_pid}"));
  std::string tty = Display("#{pane_tty}");
  std::string settings = Shell("stty -g -F " + tty);
  ASSERT_FALSE(settings.empty());
  std::string seen;
  int ann = in_shell ? CallerWithTheSysopInTheShell({}) : RawCaller("Ann", seen);
  ASSERT_GE(ann, 0);
  std::vector<pid_t> doors = Children(console);
  ASSERT_EQ(doors.size(), 1u);
  // The door, and in the shell's case the shell and its job.
  ASSERT_TRUE(WaitFor([&] { return SessionMembers(console).size() >= (in_shell ? 3u : 1u); }, 10));
  if (!in_shell) {
    ASSERT_TRUE(ConsoleShows("Press any key to Continue!"));
    ASSERT_EQ(Display("#{alternate_on}"), "1");
    ASSERT_NE(Shell("stty -g -F " + tty), settings);
  }
  ASSERT_EQ(kill(doors[0], SIGKILL), 0);

  EXPECT_TRUE(LogShows("exit=signal-9")) << Log();
  EXPECT_TRUE(ConsoleShows("Node 1 is waiting for a caller.")) << Pane(server_, "nodes:1");
  EXPECT_TRUE(WaitFor([&] { return SessionMembers(console).empty(); }, 10));
  EXPECT_EQ(Display("#{alternate_on}"), "0");
  EXPECT_EQ(Shell("stty -g -F " + tty), settings);

  int bob = RawCaller("Bob", seen);
  ASSERT_GE(bob, 0);
  ASSERT_NE(seen.find(kFrontPrompt), std::string::npos) << seen;
  ASSERT_TRUE(ConsoleShows("Press any key to Continue!")) << Pane(server_, "nodes:1");
  Press("M-q");  // the sysop throws the caller back to the board
  EXPECT_TRUE(LogShows("node=1 caller=\"Bob\"")) << Log();
  std::string log = Log();
  std::string bob_call = log.substr(log.find("node=1 caller=\"Bob\""));
  EXPECT_NE(bob_call.find(" exit=1 "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Where, KilledDoor, ::testing::Bool(), [](const auto& info) {
  return info.param ? "InTheShell" : "OnItsScreen";
});

}  // namespace
}  // namespace door_test
