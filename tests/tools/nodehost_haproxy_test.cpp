// Three node hosts of two nodes each on one board behind a real HAProxy
// (Debian's), with a fourth host on the same board as its backup server:
// callers spread over the hosts by their agent checks, reach each host with
// their own address in a PROXY header, get nodes no other call holds, hear
// that every node is busy when none is free, and get a dead host's nodes
// once its calls are over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "tests/tools/nodehost_process.h"
#include "tools/nodehost/node_table.h"

namespace door_test {
namespace {

namespace fs = std::filesystem;
using test_util::Shell;
using test_util::WaitFor;

constexpr const char* kPrompt = kFrontPrompt;
const char kBusy[] = "Sorry, every node is busy. Please call again later.";

std::time_t ParseTime(const std::string& text) {
  std::tm tm{};
  strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

class Balanced : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v haproxy >/dev/null && command -v socat >/dev/null") != 0)
      GTEST_SKIP() << "haproxy or socat is not installed";
    dir_ = TempDir();
    board_ = dir_ + "/board";
    const char* ranges[] = {"1-2", "3-4", "5-6", "1-6"};
    for (int i = 0; i < 4; ++i) {
      std::vector<std::string> args = {"--listen",     "127.0.0.1", "--port",       "0",
                                       "--board",      board_,      "--consoles",   "none",
                                       "--nodes",      ranges[i],   "--proxy-from", "127.0.0.1",
                                       "--ttype-wait", "100",       "--agent-port", "0"};
      hosts_.emplace_back();
      hosts_.back().clock_speed = "1";  // callers wait at the front screen for the whole test
      ASSERT_TRUE(hosts_.back().Start(args, dir_ + "/host" + std::to_string(i) + ".out"))
          << hosts_.back().Output();
      std::smatch m;
      std::string out = hosts_.back().Output();
      ASSERT_TRUE(std::regex_search(out, m, std::regex("agent check on .* port ([0-9]+)")));
      agents_.push_back(std::stoi(m[1]));
    }
    front_ = FreeLoopbackPort();
    std::ofstream cfg(dir_ + "/haproxy.cfg");
    cfg << "global\n  maxconn 1000\n  stats socket " << dir_ << "/stats level admin\n"
        << "defaults\n  mode tcp\n  timeout connect 2s\n  timeout client 1h\n"
        << "  timeout server 1h\n  timeout check 1s\n"
        << "frontend callers\n  bind 127.0.0.1:" << front_ << "\n  default_backend nodehosts\n"
        << "backend nodehosts\n  balance leastconn\n"
        << "  default-server send-proxy check inter 100ms fall 1 rise 1 agent-check "
           "agent-inter 100ms weight 100\n";
    for (int i = 0; i < 3; ++i)
      cfg << "  server host" << i << " 127.0.0.1:" << hosts_[size_t(i)].port << " port "
          << agents_[size_t(i)] << " agent-port " << agents_[size_t(i)] << "\n";
    cfg << "  server busy 127.0.0.1:" << hosts_[3].port << " backup no-check no-agent-check\n";
    cfg.close();
    haproxy_ = fork();
    if (haproxy_ == 0) {
      int out = open((dir_ + "/haproxy.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execlp("haproxy", "haproxy", "-db", "-f", (dir_ + "/haproxy.cfg").c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(WaitFor([&] { return Weights() == "100 100 100"; }, 20))
        << Weights() << ReadFile(dir_ + "/haproxy.out");
  }

  void TearDown() override {
    if (haproxy_ > 0) {
      kill(haproxy_, SIGTERM);
      WaitExit(haproxy_, 10);
    }
    for (HostProcess& h : hosts_) h.End();
    for (int fd : fds_) close(fd);
    fs::remove_all(dir_);
  }

  // The primary servers' weights as HAProxy holds them, or DOWN or DRAIN.
  std::string Weights() {
    std::string csv =
        Shell("echo 'show stat' | socat - UNIX-CONNECT:" + dir_ + "/stats 2>/dev/null");
    std::string out;
    for (int i = 0; i < 3; ++i) {
      std::smatch m;
      std::regex row("nodehosts,host" + std::to_string(i) + ",(?:[^,]*,){15}([^,]*),([^,]*),");
      if (!std::regex_search(csv, m, row)) return "?";
      if (!out.empty()) out += " ";
      std::string status = m[1];
      out += status.rfind("DOWN", 0) == 0 || status.rfind("DRAIN", 0) == 0
                 ? status.substr(0, status.find(' '))
                 : std::string(m[2]);
    }
    return out;
  }

  // A caller from 127.0.0.`from` through HAProxy; what it saw up to the
  // front screen's prompt, or everything until the line closed.
  std::string Call(int from, const std::string& name, int& fd) {
    fd = ConnectFrom(from, front_);
    if (fd < 0) return "";
    fds_.push_back(fd);
    std::string seen = ReadUntil(fd, "? ", 20);
    if (seen.find("What is your name? ") == std::string::npos)
      return seen + ReadUntil(fd, std::string(1, '\0'), 5);
    std::string line = name + "\r\n";
    if (write(fd, line.data(), line.size()) != ssize_t(line.size())) return seen;
    return seen + ReadUntil(fd, kPrompt, 20);
  }

  std::string dir_, board_;
  std::deque<HostProcess> hosts_;
  std::vector<int> agents_;
  int front_ = 0;
  pid_t haproxy_ = -1;
  std::vector<int> fds_;
};

// Every call in the hosts' logs: its node, caller, peer, start and end
// (`open_end` when the log holds no end: the host died during the call).
struct LoggedCall {
  int node;
  std::string caller, peer;
  std::time_t start, end;
};

std::vector<LoggedCall> Calls(const std::vector<std::string>& logs, std::time_t open_end) {
  std::vector<LoggedCall> calls;
  std::regex started("([-0-9]+ [0-9:]+) node ([0-9]+): \"([^\"]*)\" calls by telnet from ([^,]+),");
  std::regex ended(
      "call node=([0-9]+) caller=\"([^\"]*)\" transport=telnet peer=([^ ]+) "
      "start=\"([^\"]+)\" end=\"([^\"]+)\"");
  for (const std::string& log : logs) {
    std::map<std::string, size_t> open;  // caller -> index
    std::stringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, started)) {
        open[m[3]] = calls.size();
        calls.push_back({std::stoi(m[2]), m[3], m[4], ParseTime(m[1]), open_end});
      } else if (std::regex_search(line, m, ended) && open.count(m[2])) {
        calls[open[m[2]]].end = ParseTime(m[5]);
      }
    }
  }
  return calls;
}

TEST_F(Balanced, SixCallersSixNodesTheSeventhBusyADeadHostsNodesFreedForTheOthers) {
  std::vector<int> line(12, -1);
  // Six callers, six nodes: two on each host.
  std::set<int> nodes;
  for (int i = 0; i < 6; ++i) {
    std::string name = "Caller " + std::to_string(i);
    std::string saw = Call(20 + i, name, line[size_t(i)]);
    ASSERT_NE(saw.find(kPrompt), std::string::npos) << name << ": " << saw;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(saw, m, std::regex("\033\\[3;42H\033\\[0;37m([0-9]+)")));
    nodes.insert(std::stoi(m[1]));
    EXPECT_EQ(DropName(board_ + "/PCEDOOR.DA" + std::string(m[1])), name);
  }
  EXPECT_EQ(nodes, (std::set<int>{1, 2, 3, 4, 5, 6}));
  // Every host said it is full; the seventh caller goes to the backup host,
  // which finds no node free.
  ASSERT_TRUE(WaitFor([&] { return Weights() == "DRAIN DRAIN DRAIN"; }, 20)) << Weights();
  int seventh;
  EXPECT_NE(Call(27, "Seventh", seventh).find(kBusy), std::string::npos);
  // The host logs it after the caller has heard it.
  EXPECT_TRUE(WaitFor(
      [&] {
        return hosts_[3].Output().find("turned a telnet caller from 127.0.0.27:") !=
               std::string::npos;
      },
      10))
      << hosts_[3].Output();

  // Host 0 (nodes 1 and 2) dies. Its callers' doors go on: the nodes stay
  // theirs, and the next caller is still turned away.
  ASSERT_EQ(hosts_[0].End(SIGKILL), -1);
  ASSERT_TRUE(WaitFor([&] { return Weights() == "DOWN DRAIN DRAIN"; }, 20)) << Weights();
  int eighth;
  EXPECT_NE(Call(28, "Eighth", eighth).find(kBusy), std::string::npos);
  std::vector<int> on_dead;
  for (int i = 0; i < 6; ++i)
    if (DropName(board_ + "/PCEDOOR.DA1") == "Caller " + std::to_string(i) ||
        DropName(board_ + "/PCEDOOR.DA2") == "Caller " + std::to_string(i))
      on_dead.push_back(i);
  ASSERT_EQ(on_dead.size(), 2u);
  // Their calls end; the nodes' claims go with their doors.
  for (int i : on_dead) {
    ASSERT_EQ(write(line[size_t(i)], "x", 1), 1);
    ReadUntil(line[size_t(i)], std::string(1, '\0'), 20);
  }
  ASSERT_TRUE(WaitFor([&] { return !Claimed(board_, 1) && !Claimed(board_, 2); }, 20));
  std::time_t dead_calls_over = std::time(nullptr);
  // The next two callers get nodes 1 and 2 from the backup host.
  std::set<int> again;
  for (int i = 9; i <= 10; ++i) {
    int fd;
    std::string name = "Caller " + std::to_string(i);
    std::string saw = Call(20 + i, name, fd);
    ASSERT_NE(saw.find(kPrompt), std::string::npos) << name << ": " << saw;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(saw, m, std::regex("\033\\[3;42H\033\\[0;37m([0-9]+)")));
    again.insert(std::stoi(m[1]));
    EXPECT_EQ(DropName(board_ + "/PCEDOOR.DA" + std::string(m[1])), name);
  }
  EXPECT_EQ(again, (std::set<int>{1, 2}));

  // From the call logs: every caller by its own address, and no node held
  // by two calls at once.
  std::vector<std::string> logs;
  for (const HostProcess& h : hosts_) logs.push_back(h.Output());
  std::vector<LoggedCall> calls = Calls(logs, dead_calls_over);
  ASSERT_EQ(calls.size(), 8u);
  std::map<int, std::vector<LoggedCall>> by_node;
  for (const LoggedCall& c : calls) {
    int from = std::stoi(c.caller.substr(7));
    EXPECT_EQ(c.peer.substr(0, c.peer.find(':')), "127.0.0." + std::to_string(20 + from));
    by_node[c.node].push_back(c);
  }
  for (auto& [node, list] : by_node) {
    std::sort(list.begin(), list.end(),
              [](const LoggedCall& a, const LoggedCall& b) { return a.start < b.start; });
    for (size_t i = 1; i < list.size(); ++i)
      EXPECT_LE(list[i - 1].end, list[i].start)
          << "node " << node << ": " << list[i - 1].caller << " and " << list[i].caller;
  }
  EXPECT_EQ(by_node[1].size(), 2u);
  EXPECT_EQ(by_node[2].size(), 2u);
}

}  // namespace
}  // namespace door_test
