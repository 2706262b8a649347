// A door process on the board's end of a line whose caller is a program on a
// real terminal (tmux): the test reads the caller's screen and types there.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/shell_util.h"

namespace door_test {

class TmuxCall : public ::testing::Test {
 protected:
  // Runs `command` in an 80x25 terminal of a tmux server of this test's own.
  void StartCaller(const std::string& name, const std::string& command) {
    std::string session = name + std::to_string(getpid());
    tmux_ = "tmux -L " + session + " ";
    target_ = " -t " + session;
    test_util::Shell(tmux_ + "new-session -d -s " + session + " -x 80 -y 25 '" + command + "'");
  }

  void TearDown() override {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!tmux_.empty()) test_util::Shell(tmux_ + "kill-server 2>/dev/null");
    if (line_ >= 0) close(line_);
  }

  // The caller's screen; with `colours`, with the SGR sequences of its cells.
  std::string Pane(bool colours = false) {
    return test_util::Shell(tmux_ + "capture-pane -p" + (colours ? " -e" : "") + target_);
  }
  void Type(const std::string& keys) {
    test_util::Shell(tmux_ + "send-keys" + target_ + " " + keys);
  }

  // The door's exit code, -1 for a signal, -2 when it does not end in time.
  int ExitCode() {
    int status = 0;
    if (!test_util::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 30)) return -2;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_, tmux_, target_;
  int line_ = -1;   // the board's end of the caller's line
  pid_t pid_ = -1;  // the door
};

}  // namespace door_test
