// A built node host as a process for the tests: started with its options,
// its output in a file, its telnet port read from the log; callers that
// come from loopback addresses of their own (127.0.0.N).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/shell_util.h"
#include "tools/nodehost/node_table.h"

namespace door_test {

// What the door's front screen ends with.
inline constexpr char kFrontPrompt[] = "Oo [Press any key to Continue!] oO";

// A TCP connection to 127.0.0.1:`port` from 127.0.0.`from` (1..254).
inline int ConnectFrom(int from, int port) {
  return ConnectLoopback(port, from);
}

// Whether a description other than the caller's holds node `node`'s claim
// on the board.
inline bool Claimed(const std::string& board, int node) {
  int fd = open(nodehost::ClaimsPath(board).c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = node;
  fl.l_len = 1;
  bool held = fd >= 0 && fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  if (fd >= 0) close(fd);
  return held;
}

// The built `nodehost` with `options`, its output appended to `output`,
// with `environment` (NAME=VALUE) set; its process.
inline pid_t SpawnNodeHost(const std::vector<std::string>& options, const std::string& output,
                           const std::vector<std::string>& environment) {
  std::vector<std::string> argv = {std::string(DOOR_BIN_DIR) + "/nodehost"};
  argv.insert(argv.end(), options.begin(), options.end());
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    for (const std::string& e : environment) putenv(strdup(e.c_str()));
    std::vector<char*> v;
    for (std::string& a : argv) v.push_back(a.data());
    v.push_back(nullptr);
    execv(v[0], v.data());
    _exit(127);
  }
  return pid;
}

// The options of the tests' board "Loopback Lounge" in `dir`/board, with
// the consoles on the tmux server `tmux`: short waits for the terminal type
// and for a stop.
inline std::vector<std::string> LoungeOptions(const std::string& dir, const std::string& tmux,
                                              const std::string& nodes, int port = 0) {
  return {"--port",       std::to_string(port),
          "--board",      dir + "/board",
          "--tmux",       tmux,
          "--nodes",      nodes,
          "--ttype-wait", "300",
          "--stop-wait",  "5",
          "--board-name", "Loopback Lounge"};
}

// The caller's name in the drop file `file`; "?" when it is no drop file.
inline std::string DropName(const std::string& file) {
  std::string drop = ReadFile(file);
  if (drop.size() != kit::kPceDoorSize) return "?";
  return kit::pcedoor::CallerName.Get(reinterpret_cast<const uint8_t*>(drop.data())).Str();
}

struct HostProcess {
  pid_t pid = -1;
  int port = 0;
  std::string out;  // the file with the host's output
  // The doors' clock: 20 lets a door minute pass in 3 s (and a caller idle
  // for 9 s time out).
  std::string clock_speed = "20";

  // Starts `nodehost` with `args`; false when it does not come up listening.
  bool Start(const std::vector<std::string>& args, const std::string& output) {
    out = output;
    pid = SpawnNodeHost(args, out, {"DOORPC_CLOCK_SPEED=" + clock_speed});
    std::regex listening("port ([0-9]+), nodes");
    return test_util::WaitFor(
        [&] {
          std::smatch m;
          std::string text = Output();
          if (!std::regex_search(text, m, listening)) return false;
          port = std::stoi(m[1]);
          return true;
        },
        20);
  }
  std::string Output() const { return ReadFile(out); }
  // Ends the host (SIGTERM, or `sig`) and waits; the exit code.
  int End(int sig = SIGTERM) {
    if (pid <= 0) return -1;
    kill(pid, sig);
    int code = WaitExit(pid, 30);
    pid = -1;
    return code;
  }
  ~HostProcess() { End(); }
};

}  // namespace door_test
