#include "pc/console/terminal.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console/keyboard.h"
#include "pc/console/renderer.h"
#include "pc/console/screen_dump.h"
#include "pc/console/screen_lines.h"
#include "pc/console/speaker.h"
#include "pc/console/tty_mode.h"
#include "pc/console/video.h"
#include "pc/core/settings.h"

namespace pc {
namespace {

int g_in_fd = STDIN_FILENO;
int g_out_fd = STDOUT_FILENO;
int g_writer = -1;  // the non-blocking descriptor the terminal is drawn through
bool g_drawn = false;
bool g_installed = false;
bool g_own_in = true, g_own_out = true;
bool g_lent = false;  // to a host program run on the terminal
std::string g_screen_dump;
std::string g_held_warnings;  // lines for standard error, held while it is the drawn terminal

bool LineUsesStdio(const MachineSettings& s) {
  for (const std::string& com : s.com) {
    std::string_view wire(com);
    if (wire.substr(0, wire.find(',')) == "stdio") return true;
  }
  return false;
}

// Whether `fd` is the same file as one of the wires' descriptors: a board
// may hand the caller's socket over as standard input or output too, and
// then it is the caller's, never the sysop's terminal.
bool SameFileAsAny(int fd, const std::vector<int>& wires) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return false;
  for (int wire : wires) {
    struct stat other;
    if (wire == fd) return true;
    if (fstat(wire, &other) != 0) continue;
    if (mine.st_dev == other.st_dev && mine.st_ino == other.st_ino) return true;
    // One device under two names (a serial port's node in another place).
    if (S_ISCHR(mine.st_mode) && S_ISCHR(other.st_mode) && mine.st_rdev == other.st_rdev)
      return true;
  }
  return false;
}

// The screen as the machine leaves it, for the terminal's normal screen: the
// rows above the cursor and whatever stands on it or below, as wide as the
// terminal.
std::string LastScreen(int fd) {
  VideoView v = ViewVideo();
  ScreenLinesOptions o;
  o.columns = v.columns;
  o.rows = v.rows;
  o.mono = VideoMode() == 7;
  o.keep_rows = std::min(CursorRow(0), v.rows);
  winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) o.width = ws.ws_col;
  return ScreenLines(v.cells, o);
}

}  // namespace

void WriteStderrLine(const std::string& line) {
  if (g_drawn && isatty(STDERR_FILENO)) {
    g_held_warnings += line + "\r\n";
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void SetTerminalFds(int in_fd, int out_fd) {
  g_in_fd = in_fd;
  g_out_fd = out_fd;
}

bool ConsoleDrawn() {
  return g_drawn;
}

void InstallTerminal(const MachineSettings& settings, const std::vector<int>& wire_fds) {
  ShutdownTerminal();
  g_installed = true;
  g_screen_dump = settings.screen_dump;
  bool stdio_line = LineUsesStdio(settings);
  bool own_in = !(stdio_line && g_in_fd == STDIN_FILENO) && !SameFileAsAny(g_in_fd, wire_fds);
  bool own_out = !(stdio_line && g_out_fd == STDOUT_FILENO) && !SameFileAsAny(g_out_fd, wire_fds);
  g_own_in = own_in;
  g_own_out = own_out;

  bool draw;
  if (settings.console == "tty") {
    draw = true;
  } else if (settings.console == "none") {
    draw = false;
  } else {
    draw = isatty(g_out_fd);
  }
  g_drawn = draw && own_out;

  // The sysop's keys come from the sysop's terminal only: not from a pipe
  // or file (a script there could be anyone's), not from a caller's line,
  // not when the console is switched off.
  int key_fd = own_in && settings.console != "none" && isatty(g_in_fd) ? g_in_fd : -1;
  g_writer = g_drawn ? OpenTerminalWriter(g_out_fd) : -1;
  EnterTtyMode(g_in_fd, key_fd >= 0, g_writer, g_drawn);
  InstallKeyboard(key_fd);
  InstallSpeaker(g_writer);
  if (g_drawn) InstallRenderer(g_writer);
}

void TerminalFdsForChild(int& in_fd, int& out_fd) {
  in_fd = g_own_in ? g_in_fd : -1;
  out_fd = g_own_out ? g_out_fd : -1;
}

void SuspendTerminal() {
  if (!g_installed) return;
  PauseRenderer(true);
  PauseKeyboard(true);
  RestoreTtyMode();
  g_lent = true;
}

void ResumeTerminal() {
  if (!g_installed) return;
  g_lent = false;
  ResumeTtyMode();
  PauseKeyboard(false);
  PauseRenderer(false);
}

void ShutdownTerminal() {
  if (!g_installed) return;
  g_installed = false;
  // What the sysop sees last: the alternate screen is left at exit, so the
  // last screen is drawn again on the normal one, above the shell prompt.
  std::string last = g_drawn && !g_lent ? LastScreen(g_writer) : std::string();
  g_lent = false;
  ShutdownRenderer();  // the last frame
  if (!g_screen_dump.empty() && !WriteScreenDump(g_screen_dump))
    std::fprintf(stderr, "cannot write the screen dump to %s\n", g_screen_dump.c_str());
  ShutdownSpeaker();
  ShutdownKeyboard();
  LeaveTtyMode();
  if (!last.empty()) WriteToTerminal(g_writer, last.data(), last.size());
  if (!g_held_warnings.empty()) {
    std::fputs(g_held_warnings.c_str(), stderr);
    std::fflush(stderr);
    g_held_warnings.clear();
  }
  if (g_writer >= 0 && g_writer != g_out_fd) close(g_writer);
  g_writer = -1;
  g_drawn = false;
}

}  // namespace pc
