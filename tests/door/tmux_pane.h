// The door on the sysop's real terminal: a tmux pane whose shell runs it and
// stays open afterwards, board files made by the tool, and a caller on a TCP
// line.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/shell_util.h"

namespace door_test {

inline bool HaveTmux() {
  return system("command -v tmux >/dev/null 2>&1") == 0;
}

// The shell in the pane writes the terminal's settings before and after the
// door, and the door's exit code as "rc=N" under what the door left.
class Pane {
 public:
  Pane(const std::string& dir, const std::string& door_command, int columns = 80, int rows = 25)
      : dir_(dir), name_("doorpane" + std::to_string(getpid()) + "_" + std::to_string(++count_)) {
    std::string script = dir + "/run.sh";
    FILE* f = fopen(script.c_str(), "w");
    if (f) {
      fprintf(f, "cd %s\nstty -g > before\n%s\necho \"rc=$?\"\nstty -g > after\nsleep 60\n",
              dir.c_str(), door_command.c_str());
      fclose(f);
    }
    Tmux("new-session -d -s " + name_ + " -x " + std::to_string(columns) + " -y " +
         std::to_string(rows) + " 'sh " + script + "'");
  }
  ~Pane() { Tmux("kill-server"); }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  std::string Tmux(const std::string& args) {
    return test_util::Shell("tmux -L " + name_ + " " + args);
  }
  // The pane's text (with `-e`, its colours as escape sequences too).
  std::string Text(const std::string& flags = "") {
    return Tmux("capture-pane -p " + flags + " -t " + name_);
  }
  bool Ended() {
    return test_util::WaitFor([&] { return !ReadFile(dir_ + "/after").empty(); }, 30);
  }
  bool TerminalAsBefore() { return ReadFile(dir_ + "/before") == ReadFile(dir_ + "/after"); }

 private:
  std::string dir_, name_;
  static inline int count_ = 0;
};

inline std::string MakeBoard(const std::vector<std::string>& options) {
  std::string dir = TempDir();
  std::vector<std::string> argv = {std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir};
  argv.insert(argv.end(), options.begin(), options.end());
  ProcessResult run = RunProcess(argv, {}, "");
  if (run.exit_code != 0) fprintf(stderr, "boardfile: %s\n", run.output.c_str());
  return dir;
}

// The door for the board in `dir`, with NAME=VALUE settings `env`, as a shell
// command line.
inline std::string DoorCommand(const std::string& dir, const std::string& env,
                               const std::string& args) {
  return "env PCEXPRESS='" + DosPath(dir) + "' " + env + " " + DoorPath() + " " + args;
}

// A caller on a TCP line (DOORPC_COMn=tcp:...): reads until `wanted` has
// arrived, then hangs up, or stays on the line until the door lets go of it.
class TcpCaller {
 public:
  TcpCaller(const std::string& wanted, bool hang_up) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, wanted, hang_up] {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      received_ = ReadUntil(fd, wanted);
      arrived_ = received_.find(wanted) != std::string::npos;
      if (!hang_up) received_ += ReadUntil(fd, "\xFF\xFF never sent", 30);  // until the end
      close(fd);
    });
  }
  ~TcpCaller() { Finish(); }
  TcpCaller(const TcpCaller&) = delete;
  TcpCaller& operator=(const TcpCaller&) = delete;

  std::string Wire(int com = 1) const {
    return "DOORPC_COM" + std::to_string(com) + "=tcp:127.0.0.1:" + std::to_string(port_);
  }
  bool Arrived() const { return arrived_; }
  // Waits for the call to end; what the caller received.
  void Finish() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }
  const std::string& Received() const { return received_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string received_;
  std::atomic<bool> arrived_{false};
};

}  // namespace door_test
