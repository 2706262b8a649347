/*
 * Runs a program as a child process, feeds its standard input, collects its output, and gives the
 * tests their file, path and screen image helpers. Both public runners share one function that
 * forks, writes the whole input, reads until the output ends or the time is up, then reaps the
 * child. MakeBoard builds on this by running the boardfile tool in a fresh TempDir. DumpRow and
 * DumpAttr read one layout: 160 bytes a row, each cell a character followed by its attribute.
 */
#include "tests/door/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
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

namespace {

ProcessResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& input, int timeout_seconds, bool terminal) {
  int in_read = -1, in_write = -1, out_pipe[2];
  if (terminal) {
    // Raw from the start: what is typed before the program takes the
    // terminal waits for it as it was typed.
    termios raw{};
    cfmakeraw(&raw);
    // The keys are typed at the master side, in_write; the slave side, in_read, becomes the
    // child's standard input.
    if (openpty(&in_write, &in_read, nullptr, &raw, nullptr) != 0) return {};
  } else {
    int in_pipe[2];
    if (pipe(in_pipe) != 0) return {};
    in_read = in_pipe[0];
    in_write = in_pipe[1];
  }
  if (pipe(out_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_read, 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    close(in_read);
    // If the child kept this end of a pipe open, its own standard input would never reach end of
    // file.
    close(in_write);
    close(out_pipe[0]);
    // putenv keeps the pointer it is given, hence the copies. After the fork they change only the
    // child's environment.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit leaves out the exit handlers and buffered output
    // inherited from the test process.
    _exit(127);
  }
  // While the parent held this end, the read below could not see the output end.
  close(out_pipe[1]);
  // A child that ends without reading its input must not take the test down with it.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) (void)!write(in_write, input.data(), input.size());
  close(in_read);
  // A terminal stays up until the program ends: hung up, it would drop what
  // was typed and not yet read.
  if (!terminal) close(in_write);
  ProcessResult run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buf[4096];
  for (;;) {
    pollfd p{out_pipe[0], POLLIN, 0};
    // Worked out anew on each pass, so the limit covers the whole run, not each wait.
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, size_t(n));
  }
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (terminal) close(in_write);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, int timeout_seconds) {
  return Run(argv, env, input, timeout_seconds, false);
}

ProcessResult RunProcessAtTerminal(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env, const std::string& keys,
                                   int timeout_seconds) {
  return Run(argv, env, keys, timeout_seconds, true);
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
  // mkdtemp replaces the X's in place, so tmpl then holds the real name.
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
  // "/tmp/b" becomes "C:\tmp\b".
  for (char c : host) s.push_back(c == '/' ? '\\' : c);
  return s;
}

std::string DumpRow(const std::string& dump, int row) {
  std::string s;
  for (int col = 0; col < 80; ++col) {
    // Row counts from 1 but col from 0: row 2, col 3 is byte 166. Cells past the end of a short
    // dump read as blanks.
    size_t at = size_t((row - 1) * 160 + col * 2);
    s.push_back(at < dump.size() ? dump[at] : ' ');
  }
  return s;
}

unsigned char DumpAttr(const std::string& dump, int column, int row) {
  // Here column counts from 1 too: column 3 of row 2 has its attribute at 160 + 4 + 1 = 165.
  size_t at = size_t((row - 1) * 160 + (column - 1) * 2 + 1);
  return at < dump.size() ? static_cast<unsigned char>(dump[at]) : 0;
}

}  // namespace door_test
