// The node host end to end: the built host on a loopback port with its
// node consoles in tmux, callers on a real telnet client (in tmux) and on
// raw sockets for the exact bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/shell_util.h"
#include "tests/tools/nodehost_calls.h"

namespace door_test {
namespace {

using test_util::Shell;
using test_util::WaitFor;

const char kPrompt[] = "Oo [Press any key to Continue!] oO";

// Everything until the far end closes.
std::string ReadToEnd(int fd, int seconds = 20) {
  return ReadUntil(fd, std::string(1, '\0') + "never", seconds);
}

class NodeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null && command -v telnet >/dev/null") != 0)
      GTEST_SKIP() << "tmux or telnet is not installed";
    dir_ = TempDir();
    server_ = "nodehost" + std::to_string(getpid());
  }

  void TearDown() override {
    if (host_ > 0 && waitpid(host_, nullptr, WNOHANG) == 0) {
      kill(host_, SIGTERM);
      if (WaitExit(host_, 20) == -2) Shell("tmux -L " + server_ + " kill-server 2>/dev/null");
    }
    Shell("tmux -L " + server_ + "callers kill-server 2>/dev/null");
    for (int fd : fds_) close(fd);
    std::filesystem::remove_all(dir_);
  }

  // The host on nodes 1 and 2; the door's clock runs 20 times faster, so a
  // call of a few seconds uses a minute.
  void StartHost(const std::vector<std::string>& extra = {}) {
    host_ = SpawnNodeHost(dir_, server_, "1-2", extra);
    std::smatch m;
    std::regex listening("port ([0-9]+), nodes");
    ASSERT_TRUE(WaitFor(
        [&] {
          std::string out = HostOutput();
          if (!std::regex_search(out, m, listening)) return false;
          port_ = std::stoi(m[1]);
          return true;
        },
        20))
        << HostOutput();
  }

  std::string HostOutput() const { return ReadFile(dir_ + "/host.out"); }
  std::string Log() const { return ReadFile(dir_ + "/board/nodehost.log"); }
  std::string Pane(const std::string& server, const std::string& target) const {
    return Shell("tmux -L " + server + " capture-pane -p -t " + target + " 2>/dev/null");
  }

  // A raw caller that gives its name and waits for the front screen.
  int RawCaller(const std::string& name, std::string& seen) {
    int fd = ConnectLoopback(port_);
    if (fd < 0) return -1;
    fds_.push_back(fd);
    seen = ReadUntil(fd, "What is your name? ");
    std::string line = name + "\r\n";
    if (write(fd, line.data(), line.size()) != ssize_t(line.size())) return -1;
    seen += ReadUntil(fd, kPrompt);
    return fd;
  }

  std::string dir_, server_;
  pid_t host_ = -1;
  int port_ = 0;
  std::vector<int> fds_;
};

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
  int third = ConnectLoopback(port_);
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

TEST_F(NodeHost, GivenNameAndForcedCharsetNeedNoQuestions) {
  StartHost({"--caller", "Sysop Guest", "--charset", "utf8"});
  int fd = ConnectLoopback(port_);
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
