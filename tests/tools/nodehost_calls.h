// The built node host with the transports a test asks for, on loopback
// ports of its own, and the callers' real clients in a tmux server of the
// test's own.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/shell_util.h"
#include "tests/tools/nodehost_process.h"

namespace door_test {

// getline drops each newline and adds no row for a trailing one, while blank rows in between stay,
// so "a\n\nb\n" gives "a", "" and "b" and an index still matches the screen row.
inline std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::stringstream lines(screen);
  for (std::string row; std::getline(lines, row);) rows.push_back(row);
  return rows;
}

// A test calls StartHost first, because Port reads the ports from the host's output. Client,
// Browse and Raw then place calls, and Console, Log and CallLine show what came of them.
class NodeHostCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    dir_ = TempDir();
    // The process id keeps test processes running side by side off each other's tmux servers. This
    // server holds the node consoles; the callers' clients have their own, on a socket in dir_.
    server_ = "nodehostcalls" + std::to_string(getpid());
    callers_ = std::make_unique<test_util::Tmux>(dir_ + "/callers.sock");
  }

  void TearDown() override {
    // waitpid with WNOHANG returns 0 only while the host still runs. One that has already exited
    // is reaped here and gets no signal, as its pid may by then belong to another process.
    if (host_ > 0 && waitpid(host_, nullptr, WNOHANG) == 0) {
      kill(host_, SIGTERM);
      if (WaitExit(host_, 20) == -2)
        test_util::Shell("tmux -L " + server_ + " kill-server 2>/dev/null");
    }
    callers_->Stop();
    for (int fd : fds_) close(fd);
    // Goes last: the callers' tmux socket, the host's output and the board are all in here.
    std::filesystem::remove_all(dir_);
  }

  void StartHost(const std::string& nodes, const std::vector<std::string>& extra) {
    std::vector<std::string> options = LoungeOptions(dir_, server_, nodes);
    options.insert(options.end(), extra.begin(), extra.end());
    // At 20 times the speed, three real seconds use up one minute of a caller's time.
    host_ = SpawnNodeHost(options, dir_ + "/host.out", {"DOORPC_CLOCK_SPEED=20"});
    // A failed assertion leaves only this function, so the test body carries on unless it checks
    // for the failure itself.
    ASSERT_TRUE(test_util::WaitFor(
        [&] { return HostOutput().find("node consoles:") != std::string::npos; }, 20))
        << HostOutput();
  }

  // The port of a transport: "telnet", "ssh", "rlogin", "web".
  int Port(const std::string& transport) const {
    std::smatch m;
    std::string out = HostOutput();
    // Telnet's line does not name its transport: "port 4023, nodes" gives 4023. The others are
    // found by name, as in " ssh port 4022". A transport that is not in the output gives -1.
    std::regex line(transport == "telnet" ? std::string("port ([0-9]+), nodes")
                                          : " " + transport + " port ([0-9]+)");
    return std::regex_search(out, m, line) ? std::stoi(m[1]) : -1;
  }

  std::string HostOutput() const { return ReadFile(dir_ + "/host.out"); }
  std::string Log() const { return ReadFile(dir_ + "/board/nodehost.log"); }
  std::string Console(int node) const {
    return test_util::Shell("tmux -L " + server_ +
                            " capture-pane -p -t nodes:" + std::to_string(node) + " 2>/dev/null");
  }
  // A caller's client in a window of the callers' tmux, 80x25.
  void Client(const std::string& window, const std::string& command) {
    (*callers_)("new-session -d -s " + window + " -x 80 -y 25 \"" + command +
                "; echo EXIT=\\$?; sleep 60\"");
  }
  std::string ClientScreen(const std::string& window) const {
    return (*callers_)("capture-pane -p -t " + window + " 2>/dev/null");
  }
  bool ClientShows(const std::string& window, const std::string& text, int seconds = 20) const {
    return test_util::WaitFor([&] { return ClientScreen(window).find(text) != std::string::npos; },
                              seconds);
  }
  // The keys become tmux arguments as they stand: a name such as Enter is a key press, and text
  // with spaces needs its own quotes.
  void Keys(const std::string& window, const std::string& keys) {
    (*callers_)("send-keys -t " + window + " " + keys);
  }
  // The call's line in the log once it has ended.
  std::string CallLine(const std::string& caller, int seconds = 20) const {
    // Stays empty when the time runs out, so a test can tell that no such call was logged.
    std::string line;
    test_util::WaitFor(
        [&] {
          std::string log = Log();
          size_t at = log.find("call node=");
          for (; at != std::string::npos; at = log.find("call node=", at + 1)) {
            // On a last line without a newline, find returns npos and substr stops at the end of
            // the log.
            std::string l = log.substr(at, log.find('\n', at) - at);
            // The quotes make the whole name match, so "Ann" does not find "Anna". For a caller
            // with several calls, the first one logged wins.
            if (l.find("caller=\"" + caller + "\"") != std::string::npos) {
              line = l;
              return true;
            }
          }
          return false;
        },
        seconds);
    return line;
  }
  std::string DropName(int node) const {
    // The namespace is needed: inside the class, plain DropName finds this method, which takes a
    // node number and not a path.
    return door_test::DropName(dir_ + "/board/PCEDOOR.DA" + std::to_string(node));
  }
  // A browser's call (headless Chromium on the host's page, web/test/drive_call.mjs);
  // its files (screen.txt, cells.txt, palette.txt, ended.txt) in `out`.
  // `url`: the page's, the host's own by default.
  ProcessResult Browse(const std::string& out, const std::vector<std::string>& args,
                       std::string url = "") {
    std::filesystem::create_directories(out);
    if (url.empty()) url = "http://127.0.0.1:" + std::to_string(Port("web")) + "/";
    std::vector<std::string> argv = {"/usr/bin/env", "node",
                                     std::string(DOOR_SOURCE_DIR) + "/web/test/drive_call.mjs", url,
                                     out};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {}, "", 90);
  }
  static bool CanBrowse() {
    return system("command -v node >/dev/null && command -v chromium >/dev/null") == 0 &&
           std::filesystem::exists(std::string(DOOR_SOURCE_DIR) +
                                   "/web/node_modules/playwright-core");
  }
  // The minutes the door wrote back to the node's drop file, -1 without one.
  int DropMinutesLeft(int node) const {
    std::string drop = ReadFile(dir_ + "/board/PCEDOOR.DA" + std::to_string(node));
    // The field is read only from a record of full size; a file cut short counts as none.
    if (drop.size() != kit::kPceDoorSize) return -1;
    return kit::pcedoor::MinutesLeftField.Get(reinterpret_cast<const uint8_t*>(drop.data()));
  }
  int Raw(int port) {
    int fd = ConnectLoopback(port);
    // TearDown closes these, so a test must not close one itself: the number could by then stand
    // for another open file.
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  std::string dir_, server_;
  std::unique_ptr<test_util::Tmux> callers_;
  // Stays -1 until StartHost. TearDown's check for a positive value matters, since kill with -1
  // signals every process the user may signal.
  pid_t host_ = -1;
  std::vector<int> fds_;
};

}  // namespace door_test
