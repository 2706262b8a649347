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

#include <regex>
#include <string>
#include <vector>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/shell_util.h"

namespace door_test {

// A TCP connection to 127.0.0.1:`port` from 127.0.0.`from` (1..254).
inline int ConnectFrom(int from, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + uint32_t(from));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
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
    std::vector<std::string> argv = {std::string(DOOR_BIN_DIR) + "/nodehost"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("DOORPC_CLOCK_SPEED", clock_speed.c_str(), 1);
      std::vector<char*> v;
      for (std::string& a : argv) v.push_back(a.data());
      v.push_back(nullptr);
      execv(v[0], v.data());
      _exit(127);
    }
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
