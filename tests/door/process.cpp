/*
 * Starts programs as child processes for the tests, feeds them input, collects what they print,
 * and reads back the files and screen images they leave. MakeBoard builds on TempDir and
 * RunProcess: it has the boardfile tool fill a new directory and returns the path even when the
 * tool failed, since EXPECT_EQ records a failure without stopping. The Dump functions take bytes
 * already loaded, such as ReadFile's result, and ask nothing of the file itself.
 */
#include "tests/door/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace door_test {

std::string DoorPath() {
  return std::string(DOOR_BIN_DIR) + "/door";
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, int timeout_seconds) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    close(in_pipe[1]);
    close(out_pipe[0]);
    // putenv keeps the pointer it is given instead of copying, so each setting needs storage of
    // its own that lasts until execv.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached when execv fails. _exit skips the exit handlers and stream buffers inherited from
    // the test, which would otherwise run or be flushed twice.
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) (void)!write(in_pipe[1], input.data(), input.size());
  // Closing the last write end is what gives the child its end of input.
  close(in_pipe[1]);
  ProcessResult run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buf[4096];
  for (;;) {
    pollfd p{out_pipe[0], POLLIN, 0};
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // A timeout or an interrupted poll goes round again, where the deadline decides.
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, size_t(n));
  }
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string TempDir() {
  // Inside the test's own working directory, which goes when the run ends.
  std::string tmpl = (std::filesystem::current_path() / "doortest.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("no temporary directory: " + tmpl);
  return tmpl;
}

std::string MakeBoard(const std::vector<std::string>& options) {
  std::string dir = TempDir();
  std::vector<std::string> argv = {std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir};
  argv.insert(argv.end(), options.begin(), options.end());
  ProcessResult run = RunProcess(argv, {}, "");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return dir;
}

std::string DosPath(const std::string& host) {
  std::string s = "C:";
  for (char c : host) s.push_back(c == '/' ? '\\' : c);
  return s;
}

std::string DumpRow(const std::string& dump, int row) {
  std::string s;
  for (int col = 0; col < 80; ++col) {
    // A cell is a character byte and an attribute byte, so a row takes 160 bytes: row 2, col 3 is
    // at 160 + 6 = 166. Cells past the end of a short image read as blanks.
    size_t at = size_t((row - 1) * 160 + col * 2);
    s.push_back(at < dump.size() ? dump[at] : ' ');
  }
  return s;
}

unsigned char DumpAttr(const std::string& dump, int column, int row) {
  size_t at = size_t((row - 1) * 160 + (column - 1) * 2 + 1);
  return at < dump.size() ? static_cast<unsigned char>(dump[at]) : 0;
}

}  // namespace door_test
