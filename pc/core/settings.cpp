#include "pc/core/settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

MachineSettings& CurrentSettings() {
  static auto* settings = new MachineSettings();
  return *settings;
}

const char* Lookup(char** envp, const char* name) {
  size_t n = std::strlen(name);
  for (char** e = envp; e && *e; ++e)
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

// A size in KiB: a number, "on" (the default size) or "off"; capped at `max`.
unsigned SizeKb(const char* v, unsigned max) {
  if (std::strcmp(v, "off") == 0) return 0;
  if (std::strcmp(v, "on") == 0) return 4096;
  char* end = nullptr;
  unsigned long n = std::strtoul(v, &end, 10);
  if (end == v) return 0;
  return unsigned(std::min<unsigned long>(n, max));
}

}  // namespace

MachineSettings ReadMachineSettings(char** envp) {
  MachineSettings s;
  for (int i = 0; i < 8; ++i) {
    std::string name = "DOORPC_COM" + std::to_string(i + 1);
    const char* v = Lookup(envp, name.c_str());
    s.com[i] = v ? v : "none";
  }
  if (const char* v = Lookup(envp, "DOORPC_FOSSIL")) s.fossil = std::strcmp(v, "on") == 0;
  if (const char* v = Lookup(envp, "DOORPC_CONSOLE")) s.console = v;
  if (const char* v = Lookup(envp, "DOORPC_SCREEN_DUMP")) s.screen_dump = v;
  if (const char* v = Lookup(envp, "DOORPC_UART")) s.uart = v;
  if (const char* v = Lookup(envp, "DOORPC_EMS")) s.ems_kb = SizeKb(v, 32768);
  if (const char* v = Lookup(envp, "DOORPC_XMS")) s.xms_kb = SizeKb(v, 65535);
  if (const char* v = Lookup(envp, "DOORPC_SHELL")) s.shell = v;
  if (const char* v = Lookup(envp, "DOORPC_CLOCK_SPEED")) {
    double f = std::atof(v);
    s.clock_speed = f > 0 ? f : 1.0;
  }
  s.drive[2] = "/";
  for (int d = 0; d < 26; ++d) {
    std::string name = std::string("DOORPC_DRIVE_") + char('A' + d);
    if (const char* v = Lookup(envp, name.c_str())) s.drive[d] = v;
  }
  return s;
}

const MachineSettings& Settings() {
  return CurrentSettings();
}

const MachineSettings& LoadSettings(char** envp) {
  CurrentSettings() = ReadMachineSettings(envp);
  return CurrentSettings();
}

}  // namespace pc
