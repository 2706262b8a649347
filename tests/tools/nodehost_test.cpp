// The node host end to end: the built host on a loopback port with its
// node consoles in tmux, callers on a real telnet client (in tmux) and on
// raw sockets for the exact bytes.
#include <sstream>

#include "kit/core/board_files.h"
#include "tests/tools/nodehost_fixture.h"

namespace door_test {
namespace {

constexpr const char* kPrompt = kFrontPrompt;

TEST_F(NodeHost, TwoCallersOnTwoNodesAndAThirdTurnedAway) {
  StartHost();
  std::string ann_saw;
  int ann = RawCaller("Ann Raw", ann_saw);
  ASSERT_GE(ann, 0);
  ASSERT_NE(ann_saw.find(kPrompt), std::string::npos) << ann_saw;
  // Node 1, the board's name, and CP437 as it stands for a caller that
  // gave no terminal type.
  EXPECT_NE(ann_saw.find("\033[3;42H\033[0;37m1"), std::string::npos);
  EXPECT_NE(ann_saw.find("\033[6;34H\033[0;37mLoopback Lounge"), std::string::npos);
  EXPECT_NE(ann_saw.find("- \xb7 "), std::string::npos);

  // The second caller on a real telnet client, whose terminal type asks for UTF-8.
  std::string callers = server_ + "callers";
  Shell("tmux -L " + callers + " new-session -d -s c -x 80 -y 25 'telnet 127.0.0.1 " +
        std::to_string(port_) + "; sleep 30'");
  ASSERT_TRUE(WaitFor(
      [&] { return Pane(callers, "c").find("What is your name?") != std::string::npos; }, 20))
      << Pane(callers, "c");
  Shell("tmux -L " + callers + " send-keys -t c 'Bob Telnet' Enter");
  ASSERT_TRUE(WaitFor([&] { return Pane(callers, "c").find(kPrompt) != std::string::npos; }, 20))
      << Pane(callers, "c");
  std::string bob_screen = Pane(callers, "c");
  std::vector<std::string> rows;
  std::stringstream lines(bob_screen);
  for (std::string row; std::getline(lines, row);) rows.push_back(row);
  ASSERT_GE(rows.size(), 10u) << bob_screen;
  // Cleared and homed: the front screen starts on the top row.
  EXPECT_EQ(rows[0].rfind("- --- ---- ----------- - cyclone v1.o by Kestrel", 0), 0u) << bob_screen;
  EXPECT_NE(rows[1].find("-- - \u2556"), std::string::npos) << bob_screen;  // CP437 0xB7 as UTF-8
  EXPECT_NE(rows[2].find("- node 2"), std::string::npos) << bob_screen;
  EXPECT_NE(rows[5].find("system name: Loopback Lounge"), std::string::npos) << bob_screen;
  EXPECT_NE(rows[9].find(kPrompt), std::string::npos) << bob_screen;

  // The sysop's consoles: node 2's window names its caller and shows the
  // same screen under the status bar.
  std::string windows = Shell("tmux -L " + server_ + " list-windows -F '#W' -t nodes");
  EXPECT_NE(windows.find("node1 Ann Raw"), std::string::npos) << windows;
  EXPECT_NE(windows.find("node2 Bob Telnet"), std::string::npos) << windows;
  std::string console = Pane(server_, "nodes:2");
  EXPECT_NE(console.find("CyClOnE v1.o fOR pC-eXPRESS"), std::string::npos) << console;
  EXPECT_NE(console.find(rows[2].substr(0, 40)), std::string::npos) << console;

  // Nodes 1 and 2 are busy: a third caller is told so and let go.
  int third = Connect(port_);
  ASSERT_GE(third, 0);
  fds_.push_back(third);
  EXPECT_EQ(ReadToEnd(third), "\r\nSorry, every node is busy. Please call again later.\r\n");

  // A key ends each call (after a door minute); the door's last bytes reset
  // the caller's colours, then the host hangs up.
  usleep(3'500'000);
  ASSERT_EQ(write(ann, "x", 1), 1);
  std::string last = ReadToEnd(ann);
  EXPECT_TRUE(last.ends_with("\033[0m")) << last;
  Shell("tmux -L " + callers + " send-keys -t c x");
  EXPECT_TRUE(WaitFor(
      [&] {
        return Pane(callers, "c").find("Connection closed by foreign host") != std::string::npos;
      },
      20))
      << Pane(callers, "c");

  ASSERT_TRUE(WaitFor([&] { return Log().find("caller=\"Bob Telnet\"") != std::string::npos; }, 20))
      << Log();
  std::string log = Log();
  std::regex call(
      "call node=([12]) caller=\"([A-Za-z ]+)\" transport=telnet peer=127\\.0\\.0\\.1:[0-9]+ "
      "start=\"[-0-9: ]+\" end=\"[-0-9: ]+\" "
      "exit=0 minutes_left=([0-9]+)");
  int calls = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), call), end; it != end; ++it, ++calls) {
    int node = std::stoi((*it)[1]);
    EXPECT_EQ((*it)[2], node == 1 ? "Ann Raw" : "Bob Telnet");
    // The door wrote the drop file back with the minutes it left, and the
    // log tells the same.
    std::string drop = ReadFile(dir_ + "/board/PCEDOOR.DA" + std::to_string(node));
    ASSERT_EQ(drop.size(), kit::kPceDoorSize);
    int left = kit::pcedoor::MinutesLeftField.Get(reinterpret_cast<const uint8_t*>(drop.data()));
    EXPECT_EQ(std::stoi((*it)[3]), left);
    EXPECT_LT(left, 60);
  }
  EXPECT_EQ(calls, 2) << log;
  EXPECT_NE(log.find("node 2: \"Bob Telnet\" calls by telnet from 127.0.0.1:"), std::string::npos)
      << log;
  EXPECT_NE(log.find("utf8"), std::string::npos) << log;
  EXPECT_NE(log.find("turned a telnet caller from 127.0.0.1:"), std::string::npos) << log;

  // Both nodes are free again, and the consoles say so.
  EXPECT_TRUE(WaitFor(
      [&] {
        return Shell("tmux -L " + server_ + " list-windows -F '#W' -t nodes").find("node2 free") !=
               std::string::npos;
      },
      10));
  EXPECT_NE(Pane(server_, "nodes:1").find("Node 1 is waiting for a caller."), std::string::npos);
}

TEST_F(NodeHost, ACallerStillAtTheNamePromptHoldsItsNode) {
  StartHost();
  int ann = Connect(port_);
  ASSERT_GE(ann, 0);
  fds_.push_back(ann);
  std::string ann_saw = ReadUntil(ann, "What is your name? ");
  ASSERT_NE(ann_saw.find("What is your name? "), std::string::npos) << ann_saw;
  // Node 1 is Ann's while she thinks about her name: Bob gets node 2.
  std::string bob_saw;
  int bob = RawCaller("Bob", bob_saw);
  ASSERT_GE(bob, 0);
  ASSERT_NE(bob_saw.find(kPrompt), std::string::npos) << bob_saw;
  EXPECT_NE(bob_saw.find("\033[3;42H\033[0;37m2"), std::string::npos) << bob_saw;
  ASSERT_EQ(write(ann, "Ann\r\n", 5), 5);
  ann_saw += ReadUntil(ann, kPrompt);
  ASSERT_NE(ann_saw.find(kPrompt), std::string::npos) << ann_saw << Log();
  EXPECT_NE(ann_saw.find("\033[3;42H\033[0;37m1"), std::string::npos) << ann_saw;
}

TEST_F(NodeHost, ANodeWhoseConsoleIsGoneIsNotHandedOut) {
  StartHost();
  ASSERT_TRUE(WaitFor(
      [&] {
        return Shell("tmux -L " + server_ + " list-windows -F '#W' -t nodes").find("node2 free") !=
               std::string::npos;
      },
      10));
  std::string pid = Shell("tmux -L " + server_ + " list-panes -t nodes:1 -F '#{pane_pid}'");
  ASSERT_GT(std::atoi(pid.c_str()), 0) << pid;
  ASSERT_EQ(kill(std::atoi(pid.c_str()), SIGKILL), 0);
  ASSERT_TRUE(
      WaitFor([&] { return Log().find("node 1: its console closed") != std::string::npos; }, 20))
      << Log();
  // Node 2 still has its console: the caller gets it.
  std::string seen;
  int cy = RawCaller("Cy", seen);
  ASSERT_GE(cy, 0);
  ASSERT_NE(seen.find(kPrompt), std::string::npos) << seen << Log();
  EXPECT_NE(seen.find("\033[3;42H\033[0;37m2"), std::string::npos) << seen;
}

// BBS terminals give their type in capitals: "ANSI" is a CP437 terminal.
TEST_F(NodeHost, ATerminalTypeInCapitalsIsMatchedWithoutRegardToCase) {
  StartHost();
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  fds_.push_back(fd);
  std::string seen = ReadUntil(fd, "\xff\xfd\x18");   // DO TERMINAL-TYPE
  ASSERT_EQ(write(fd, "\xff\xfb\x18", 3), 3);         // WILL
  seen += ReadUntil(fd, "\xff\xfa\x18\x01\xff\xf0");  // SEND
  const std::string is = std::string("\xff\xfa\x18", 3) + '\0' + "ANSI\xff\xf0";
  ASSERT_EQ(write(fd, is.data(), is.size()), ssize_t(is.size()));
  seen += ReadUntil(fd, "What is your name? ");
  ASSERT_EQ(write(fd, "Dee\r\n", 5), 5);
  seen += ReadUntil(fd, kPrompt);
  ASSERT_NE(seen.find(kPrompt), std::string::npos) << seen;
  EXPECT_NE(seen.find("- \xb7 "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\u2556"), std::string::npos) << seen;
  EXPECT_NE(Log().find("terminal \"ANSI\", cp437"), std::string::npos) << Log();
}

TEST_F(NodeHost, GivenNameAndForcedCharsetNeedNoQuestions) {
  StartHost({"--caller", "Sysop Guest", "--charset", "utf8"});
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  fds_.push_back(fd);
  std::string seen = ReadUntil(fd, kPrompt);
  ASSERT_NE(seen.find(kPrompt), std::string::npos) << seen;
  EXPECT_EQ(seen.find("What is your name?"), std::string::npos);
  EXPECT_NE(seen.find("- \u2556 "), std::string::npos);  // UTF-8 though no terminal type came
  ASSERT_EQ(write(fd, "x", 1), 1);
  ReadToEnd(fd);
  EXPECT_TRUE(
      WaitFor([&] { return Log().find("caller=\"Sysop Guest\"") != std::string::npos; }, 20))
      << Log();
}

// A name typed in UTF-8 reaches the drop file in CP437, the board's code
// page, and the log and the console's window in the PC's glyphs; a quote or
// a '#' cannot end the log's quoting or steer tmux.
TEST_F(NodeHost, ANameBeyondAsciiIsCp437InTheDropFileAndItsGlyphsInTheLog) {
  StartHost();
  std::string seen;
  int fd = RawCaller("J\xc3\xb6rg \"#1\"", seen);
  ASSERT_GE(fd, 0) << seen;
  std::string windows = Shell("tmux -L " + server_ + " list-windows -F '#W' -t nodes");
  EXPECT_NE(windows.find("node1 J\u00f6rg __1_"), std::string::npos) << windows;
  std::string drop = ReadFile(dir_ + "/board/PCEDOOR.DA1");
  ASSERT_EQ(drop.size(), kit::kPceDoorSize);
  EXPECT_EQ(drop.substr(0, 1 + 9), std::string("\x09J\x94rg \"#1\"", 10));
  ASSERT_EQ(write(fd, "x", 1), 1);
  ReadToEnd(fd);
  EXPECT_TRUE(
      WaitFor([&] { return Log().find("caller=\"J\u00f6rg __1_\"") != std::string::npos; }, 20))
      << Log();
}

// Two hundred nodes' consoles in tmux: each has its window (the commands
// go to tmux in several runs, each within what a tmux client may send),
// and the call log's window comes after the last.
TEST_F(NodeHost, TwoHundredNodesEachHaveTheirConsole) {
  StartHost({"--nodes", "0-199"});
  std::string windows = Shell("tmux -L " + server_ + " list-windows -F '#I #W' -t nodes");
  std::vector<std::string> rows;
  std::stringstream lines(windows);
  for (std::string row; std::getline(lines, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 201u) << windows;
  EXPECT_EQ(rows[0], "0 node0 free");
  EXPECT_EQ(rows[199], "199 node199 free");
  EXPECT_EQ(rows[200], "200 calls");
}

// The sysop attaches on an 80x25 terminal: a node's console takes all of it,
// the door's 25 rows with the status bar on top, and no row goes to a status
// line of the consoles' own.
TEST_F(NodeHost, AConsoleOnAnEightyByTwentyFiveTerminalShowsTheWholeScreen) {
  StartHost();
  std::string sysop = server_ + "callers";  // torn down with the callers
  Shell("tmux -L " + sysop + " new-session -d -s s -x 80 -y 25 'TMUX= tmux -L " + server_ +
        " attach -t nodes'");
  ASSERT_TRUE(WaitFor(
      [&] { return Pane(sysop, "s").find("Node 1 is waiting for a caller.") != std::string::npos; },
      20))
      << Pane(sysop, "s");
  std::string seen;
  int ann = RawCaller("Ann Raw", seen);
  ASSERT_GE(ann, 0);
  ASSERT_TRUE(WaitFor(
      [&] { return Pane(sysop, "s").find("Press any key to Continue!") != std::string::npos; }, 20))
      << Pane(sysop, "s");
  EXPECT_EQ(Shell("tmux -L " + server_ + " display-message -p -t nodes:1 '#{pane_height}'"),
            "25\n");
  std::string screen = Pane(sysop, "s");
  std::vector<std::string> rows;
  std::stringstream lines(screen);
  for (std::string row; std::getline(lines, row);) rows.push_back(row);
  ASSERT_GE(rows.size(), 2u) << screen;
  EXPECT_NE(rows[1].find("VARNOK door kit v2.67"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("the terminal is smaller than the screen"), std::string::npos) << screen;
  ASSERT_EQ(write(ann, "x", 1), 1);
  ReadToEnd(ann);
}

TEST_F(NodeHost, AStopEndsEveryDoorAndLeavesNoNodeBehind) {
  StartHost();
  std::string seen;
  int ann = RawCaller("Ann", seen);
  int bob = RawCaller("Bob", seen);
  ASSERT_GE(ann, 0);
  ASSERT_GE(bob, 0);
  ASSERT_NE(seen.find(kPrompt), std::string::npos) << seen;
  ASSERT_EQ(kill(host_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(host_, 30), 0);
  host_ = -1;
  // Both callers are let go, both calls are logged, and the consoles are gone.
  ReadToEnd(ann);
  ReadToEnd(bob);
  std::string log = Log();
  // Each door was asked to end (SIGTERM: its exit procedure ran, exit code
  // 143), not killed when the wait ran out.
  for (const char* who : {"node=1 caller=\"Ann\"", "node=2 caller=\"Bob\""}) {
    size_t at = log.find(who);
    ASSERT_NE(at, std::string::npos) << log;
    std::string exit = log.substr(log.find("exit=", at) + 5);
    exit = exit.substr(0, exit.find(' '));
    EXPECT_EQ(exit, "143") << log;
  }
  EXPECT_NE(log.rfind("stopped\n"), std::string::npos) << log;
  EXPECT_NE(system(("tmux -L " + server_ + " has-session 2>/dev/null").c_str()), 0);
  // No drop file is left half written.
  for (const char* name : {"PCEDOOR.DA1", "PCEDOOR.DA2"})
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/board/" + name), kit::kPceDoorSize);
}

}  // namespace
}  // namespace door_test
