// A door process on the board's end of a line whose caller is a program on a
// real terminal (tmux): the test reads the caller's screen and types there.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/shell_util.h"

namespace door_test {

class TmuxCall : public ::testing::Test {
 protected:
  // Runs `command` in an 80x25 terminal (terminal_rows_ rows) of a tmux
  // server of this test's own, its socket in the test's directory dir_.
  void StartCaller(const std::string& command) {
    tmux_.emplace(dir_ + "/tmux");
    (*tmux_)("new-session -d -x 80 -y " + std::to_string(terminal_rows_) + " '" + command + "'");
  }
  // Ends the caller's terminal and what runs in it.
  void StopCaller() {
    if (tmux_) tmux_->Stop();
  }

  void TearDown() override {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    tmux_.reset();
    if (line_ >= 0) close(line_);
  }

  // The caller's screen; with `colours`, with the SGR sequences of its cells.
  std::string Pane(bool colours = false) {
    return (*tmux_)(std::string("capture-pane -p") + (colours ? " -e" : ""));
  }
  void Type(const std::string& keys) { (*tmux_)("send-keys " + keys); }

  // The door's exit code, -1 for a signal, -2 when it does not end in time.
  int ExitCode() {
    int status = 0;
    if (!test_util::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 30)) return -2;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  int terminal_rows_ = 25;
  std::optional<test_util::Tmux> tmux_;
  int line_ = -1;   // the board's end of the caller's line
  pid_t pid_ = -1;  // the door
};

}  // namespace door_test
