#include "pc/dos/host_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "pc/console/terminal.h"
#include "pc/dos/dos.h"
#include "pc/serial/serial.h"
#include "pc/serial/serial_line.h"

namespace pc {
namespace {

uint16_t DosErrorOfExec(int e) {
  switch (e) {
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOEXEC:
      return dos_error::kBadFormat;
    case ENOMEM:
    case E2BIG:
      return dos_error::kInsufficientMemory;
    default:
      return dos_error::kAccessDenied;
  }
}

// In the child after fork: only async-signal-safe calls. Reports errno
// through `report` when the program cannot be started.
[[noreturn]] void StartChild(const HostChild& c, char* const* argv, char* const* envp, int report) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // Lift the sources above the targets first, so that no dup2 overwrites one.
  int lifted[3];
  for (int i = 0; i < 3; ++i) {
    int src = c.std_fds[i];
    if (src < 0) src = open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
    lifted[i] = src < 0 ? -1 : fcntl(src, F_DUPFD, 10);
  }
  for (int i = 0; i < 3; ++i) {
    if (lifted[i] < 0 || dup2(lifted[i], i) < 0) {
      int e = errno;
      (void)!write(report, &e, sizeof e);
      _exit(127);
    }
    fcntl(i, F_SETFD, 0);
  }
  // Nothing of the machine's stays open in the child: not the caller's line,
  // not the swap file, not the door's other files.
  if (report > 3) close_range(3, unsigned(report - 1), 0);
  close_range(unsigned(report + 1), ~0U, 0);
  if (!c.cwd.empty() && chdir(c.cwd.c_str()) != 0) {
    // The program still runs, from wherever the host put it.
  }
  execve(c.path.c_str(), argv, envp);
  int e = errno;
  (void)!write(report, &e, sizeof e);
  _exit(127);
}

}  // namespace

uint16_t RunHostChild(const HostChild& c, uint16_t& return_code) {
  return_code = 0;
  std::vector<char*> argv, envp;
  for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : c.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return dos_error::kTooManyOpenFiles;

  // The door keeps out of the terminal's signals while the child has it.
  struct sigaction ignore, old_int, old_quit;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  SuspendTerminal();
  int64_t since = SerialNowNs();

  pid_t pid = fork();
  if (pid == 0) StartChild(c, argv.data(), envp.data(), report[1]);
  close(report[1]);
  uint16_t error = 0;
  if (pid < 0) {
    error = dos_error::kInsufficientMemory;
  } else {
    int e = 0;
    ssize_t n;
    do {
      n = read(report[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == ssize_t(sizeof e)) {
      error = DosErrorOfExec(e);
    } else if (WIFEXITED(status)) {
      return_code = uint16_t(WEXITSTATUS(status) & 0xFF);
    } else if (WIFSIGNALED(status)) {
      return_code = uint16_t(0x0100 | (WTERMSIG(status) & 0xFF));
    }
  }
  close(report[0]);

  // Nothing of the machine ran meanwhile, its serial ports included.
  SerialStoodStill(since);
  ResumeTerminal();
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return error;
}

}  // namespace pc
