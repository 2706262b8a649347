#include "pc/console/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "pc/console/keyboard.h"
#include "pc/console/renderer.h"
#include "pc/console/screen_dump.h"
#include "pc/console/speaker.h"
#include "pc/console/tty_mode.h"
#include "pc/core/settings.h"

namespace pc {
namespace {

int g_in_fd = STDIN_FILENO;
int g_out_fd = STDOUT_FILENO;
int g_writer = -1;  // the non-blocking descriptor the terminal is drawn through
bool g_drawn = false;
bool g_installed = false;
bool g_own_in = true, g_own_out = true;
std::string g_screen_dump;

bool LineUsesStdio(const MachineSettings& s) {
  for (const std::string& com : s.com) {
    std::string_view wire(com);
    if (wire.substr(0, wire.find(',')) == "stdio") return true;
  }
  return false;
}

}  // namespace

void SetTerminalFds(int in_fd, int out_fd) {
  g_in_fd = in_fd;
  g_out_fd = out_fd;
}

bool ConsoleDrawn() {
  return g_drawn;
}

void InstallTerminal(const MachineSettings& settings) {
  ShutdownTerminal();
  g_installed = true;
  g_screen_dump = settings.screen_dump;
  bool stdio_line = LineUsesStdio(settings);
  bool own_in = !(stdio_line && g_in_fd == STDIN_FILENO);
  bool own_out = !(stdio_line && g_out_fd == STDOUT_FILENO);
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

  int key_fd = own_in ? g_in_fd : -1;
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
}

void ResumeTerminal() {
  if (!g_installed) return;
  ResumeTtyMode();
  PauseKeyboard(false);
  PauseRenderer(false);
}

void ShutdownTerminal() {
  if (!g_installed) return;
  g_installed = false;
  ShutdownRenderer();  // the last frame
  if (!g_screen_dump.empty() && !WriteScreenDump(g_screen_dump))
    std::fprintf(stderr, "cannot write the screen dump to %s\n", g_screen_dump.c_str());
  ShutdownSpeaker();
  ShutdownKeyboard();
  LeaveTtyMode();
  if (g_writer >= 0 && g_writer != g_out_fd) close(g_writer);
  g_writer = -1;
  g_drawn = false;
}

}  // namespace pc
