// Another host process with a copy of this machine: it runs a function (for
// example an open that it then holds), reports the function's result, and
// stays alive until the test lets it go. Its files close when it exits.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>

namespace pc {

class OtherProcess {
 public:
  explicit OtherProcess(const std::function<int()>& fn) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      int result = -1;
      try {
        result = fn();
      } catch (...) {
        result = -2;
      }
      ssize_t n = write(ready[1], &result, sizeof result);
      // A byte (or the end of the pipe) lets it go: later processes may hold
      // copies of the pipe's writing end, so the end alone cannot be relied on.
      char c;
      while (read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(n == sizeof result ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    if (read(ready[0], &result_, sizeof result_) != sizeof result_) ADD_FAILURE() << "no result";
    close(ready[0]);
  }
  ~OtherProcess() { Finish(); }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  int Result() const { return result_; }

  // Lets the process end and waits for it.
  void Finish() {
    if (pid_ <= 0) return;
    char go = 1;
    if (write(release_, &go, 1) != 1) ADD_FAILURE() << "cannot release the process";
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int result_ = -1;
};

}  // namespace pc
