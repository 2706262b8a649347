// The built node host on a loopback port with its node consoles in tmux, a
// board and a TMPDIR of the test's own; callers on raw sockets.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/shell_util.h"
#include "tests/tools/nodehost_process.h"
#include "tools/nodehost/run_record.h"

namespace door_test {

using test_util::Shell;
using test_util::WaitFor;

// A TCP connection to the loopback port from `from` (127.0.0.N); -1 when it
// fails.
inline int Connect(int port, const char* from = nullptr) {
  in_addr a{};
  bool named = from && inet_pton(AF_INET, from, &a) == 1;
  return ConnectLoopback(port, named ? int(ntohl(a.s_addr) & 0xFF) : 0);
}

// The names in a directory, sorted.
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Everything until the far end closes.
inline std::string ReadToEnd(int fd, int seconds = 20) {
  return ReadUntil(fd, std::string(1, '\0') + "never", seconds);
}

class NodeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null && command -v telnet >/dev/null") != 0)
      GTEST_SKIP() << "tmux or telnet is not installed";
    dir_ = TempDir();
    tmp_ = dir_ + "/tmp";
    std::filesystem::create_directories(tmp_);
    server_ = "nodehost" + std::to_string(getpid());
  }

  void TearDown() override {
    StopHost();
    Shell("tmux -L " + server_ + " kill-server 2>/dev/null");
    Shell("tmux -L " + server_ + "callers kill-server 2>/dev/null");
    for (int fd : fds_) close(fd);
    std::filesystem::remove_all(dir_);
  }

  // Ends a running host with SIGTERM; its exit code (-2: it did not end).
  int StopHost() {
    int code = -1;
    if (host_ > 0 && waitpid(host_, nullptr, WNOHANG) == 0) {
      kill(host_, SIGTERM);
      code = WaitExit(host_, 30);
      if (code == -2) kill(host_, SIGKILL);
    }
    host_ = -1;
    return code;
  }

  // The host on nodes 1 and 2 (or as `extra` says); the door's clock runs 20
  // times faster, so a call of a few seconds uses a minute. `wait` false: the
  // host is started and not waited for.
  void StartHost(const std::vector<std::string>& extra = {}, bool wait = true) {
    std::vector<std::string> args = LoungeOptions(dir_, server_, "1-2", port_);
    args.insert(args.end(), extra.begin(), extra.end());
    host_ = SpawnNodeHost(args, dir_ + "/host.out", {"DOORPC_CLOCK_SPEED=20", "TMPDIR=" + tmp_});
    if (!wait) return;
    std::smatch m;
    std::regex listening("port ([0-9]+), nodes");
    size_t from = HostOutput().size();
    ASSERT_TRUE(WaitFor(
        [&] {
          std::string out = HostOutput().substr(std::min(from, HostOutput().size()));
          if (!std::regex_search(out, m, listening)) return false;
          port_ = std::stoi(m[1]);
          return true;
        },
        20))
        << HostOutput();
  }

  std::string HostOutput() const { return ReadFile(dir_ + "/host.out"); }
  std::string Log() const { return ReadFile(dir_ + "/board/nodehost.log"); }
  // The host's run record in the board directory.
  std::string RecordPath() const {
    char machine[256] = {};
    gethostname(machine, sizeof machine - 1);
    return nodehost::RunRecordPath(dir_ + "/board", machine, server_);
  }
  std::string Pane(const std::string& server, const std::string& target) const {
    return Shell("tmux -L " + server + " capture-pane -p -t " + target + " 2>/dev/null");
  }
  bool LogShows(const std::string& text, int seconds = 20) {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, seconds);
  }

  // A raw caller that gives its name and waits for the front screen.
  int RawCaller(const std::string& name, std::string& seen, const char* from = nullptr) {
    int fd = Connect(port_, from);
    if (fd < 0) return -1;
    fds_.push_back(fd);
    seen = ReadUntil(fd, "What is your name? ");
    std::string line = name + "\r\n";
    if (write(fd, line.data(), line.size()) != ssize_t(line.size())) return -1;
    seen += ReadUntil(fd, kFrontPrompt);
    return fd;
  }

  std::string dir_, tmp_, server_;
  pid_t host_ = -1;
  int port_ = 0;  // 0 until the host says which
  std::vector<int> fds_;
};

}  // namespace door_test
