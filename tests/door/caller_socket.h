// The built door on one end of a socket pair as its COM1, the test playing
// the caller on the other end.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/door/process.h"

namespace door_test {

struct CallerSocket {
  pid_t pid = -1;
  int caller = -1;  // the test's end
  int line = -1;    // the board's copy of the door's end
};

// Starts the door for the board in `dir` with COM1 on the socket pair (with
// the wire options `com1_options`, e.g. ",telnet") and the extra NAME=VALUE
// settings `env`, in the current directory `cwd` (the test's when empty);
// `program` is another door built on the kit instead of this one.
inline CallerSocket StartDoorOnSocket(const std::string& dir, const std::vector<std::string>& env,
                                      const std::string& com1_options = "",
                                      const std::string& cwd = "",
                                      const std::string& program = "") {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return {};
  CallerSocket d;
  d.caller = sv[0];
  d.line = sv[1];
  d.pid = fork();
  if (d.pid == 0) {
    close(sv[0]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    setenv("PCEXPRESS", DosPath(dir).c_str(), 1);
    setenv("DOORPC_CONSOLE", "none", 1);
    setenv("DOORPC_COM1", ("fd:" + std::to_string(sv[1]) + com1_options).c_str(), 1);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::string door = program.empty() ? DoorPath() : program;
    execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return d;
}

// A TCP socket listening on the loopback address at a port of the system's
// choosing, which goes to `port`; -1 when none could be made.
inline int LoopbackListener(int& port) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listener);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return listener;
}

// A loopback port nobody listens on (the system's choice, given back).
// Whether something listens on the loopback port `port` (read from the
// kernel's socket table, so a server that takes one connection keeps it).
inline bool LoopbackListening(int port) {
  std::ifstream table("/proc/net/tcp");
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    std::string slot, local, remote, state;
    if (words >> slot >> local >> remote >> state && local == want && state == "0A") return true;
  }
  return false;
}

inline int FreeLoopbackPort() {
  int port = -1;
  int listener = LoopbackListener(port);
  if (listener >= 0) close(listener);
  return port;
}

// A connection to the loopback address at `port`, from 127.0.0.`from` when
// given (each caller of a test may have an address of its own); -1 when it
// fails.
inline int ConnectLoopback(int port, int from = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from > 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + uint32_t(from));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads from `fd` until `wanted` has arrived, the end, or `seconds` passed.
inline std::string ReadUntil(int fd, const std::string& wanted, int seconds = 30) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  while (got.find(wanted) == std::string::npos) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

// The exit code; -1 after a signal, -2 when it had to be killed.
inline int WaitExit(pid_t pid, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    usleep(10'000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace door_test
