#include "pc/console/tty_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

// Alternate screen, autowrap off (a cell in the last column must not scroll),
// and a clean slate; undone in the reverse order.
constexpr char kEnterScreen[] = "\033[?1049h\033[?7l\033[0m\033[2J";
constexpr char kLeaveScreen[] = "\033[0m\033[?7h\033[?25h\033[?1049l";

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

volatile sig_atomic_t g_active = 0;
int g_in_fd = -1, g_out_fd = -1;
bool g_raw = false, g_screen = false;
termios g_saved;
struct sigaction g_old_actions[kSignalCount];
bool g_handlers_installed = false;

}  // namespace

// Waits a bounded while for room on the non-blocking descriptor: a terminal
// nobody reads must not hold the process at its exit.
void WriteToTerminal(int fd, const char* s, size_t n) {
  int waits = 0;
  while (n > 0) {
    ssize_t w = write(fd, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN || ++waits > 10) return;
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    s += w;
    n -= size_t(w);
  }
}

namespace {

void OnFatalSignal(int sig) {
  int saved_errno = errno;
  RestoreTtyMode();
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) sigaction(sig, &g_old_actions[i], nullptr);
  errno = saved_errno;
  raise(sig);  // delivered with the old disposition once this handler returns
}

void InstallHandlers() {
  static bool at_exit = false;
  if (!at_exit) {
    at_exit = true;
    std::atexit(RestoreTtyMode);
  }
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &g_old_actions[i]);
    if (g_old_actions[i].sa_handler == SIG_IGN) sigaction(kSignals[i], &g_old_actions[i], nullptr);
  }
}

void RemoveHandlers() {
  if (!g_handlers_installed) return;
  g_handlers_installed = false;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_old_actions[i], nullptr);
}

// Raw keys on the input and the machine's screen on the output.
void Apply() {
  if (g_raw) {
    termios t = g_saved;
    // Every key reaches the machine: no echo, no line editing, no signals
    // from ^C or ^\, no flow control, 8-bit bytes.
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(g_in_fd, TCSANOW, &t);
  }
  if (g_screen) WriteToTerminal(g_out_fd, kEnterScreen, sizeof kEnterScreen - 1);
}

}  // namespace

void EnterTtyMode(int in_fd, bool raw, int out_fd, bool screen) {
  if (g_active) RestoreTtyMode();
  g_in_fd = in_fd;
  g_out_fd = out_fd;
  g_raw = raw && isatty(in_fd) && tcgetattr(in_fd, &g_saved) == 0;
  g_screen = screen;
  if (!g_raw && !g_screen) return;
  InstallHandlers();
  g_active = 1;
  Apply();
}

void ResumeTtyMode() {
  if (g_active || !g_handlers_installed) return;
  g_active = 1;
  Apply();
}

void RestoreTtyMode() {
  if (!g_active) return;
  g_active = 0;
  if (g_screen) WriteToTerminal(g_out_fd, kLeaveScreen, sizeof kLeaveScreen - 1);
  if (g_raw) tcsetattr(g_in_fd, TCSANOW, &g_saved);
}

bool TtyModeActive() {
  return g_active;
}

namespace {

// The terminal of `fd` opened again, non-blocking (the flag belongs to the
// new open file alone, so the shell that shares `fd` never meets it).
int OpenTerminalTwin(int fd, int access) {
  // Only a terminal: a file opened again would be written from its start.
  if (!isatty(fd)) return fd;
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int twin = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return twin >= 0 ? twin : fd;
}

}  // namespace

int OpenTerminalWriter(int fd) {
  return OpenTerminalTwin(fd, O_WRONLY);
}

int OpenTerminalReader(int fd) {
  return OpenTerminalTwin(fd, O_RDONLY);
}

void LeaveTtyMode() {
  RestoreTtyMode();
  RemoveHandlers();
}

}  // namespace pc
