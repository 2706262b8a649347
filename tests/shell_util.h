// Small helpers for tests that drive real programs: run a shell command and
// read its output, wait for a condition with a generous deadline, a tmux
// server of the test's own.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace test_util {

inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool WaitFor(const std::function<bool()>& done, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A tmux server on a socket of the test's own (in the test's directory, not
// tmux's shared one). Ending it kills what runs in it and removes the socket,
// which tmux itself leaves behind.
class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { Stop(); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Runs one tmux command against this server and answers its output.
  std::string operator()(const std::string& args) const {
    return Shell("tmux -S " + socket_ + " " + args);
  }
  void Stop() {
    (*this)("kill-server 2>/dev/null");
    unlink(socket_.c_str());
  }
  const std::string& Socket() const { return socket_; }

 private:
  std::string socket_;
};

}  // namespace test_util
