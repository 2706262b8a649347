/*
 * Turns the machine's environment variables into a MachineSettings and holds the current one for
 * the process. ReadMachineSettings only builds and returns a value; LoadSettings stores it where
 * Settings and RefuseSetting reach it. A value that fails a check here is noted in `refused` and
 * reading goes on, so one pass can gather several refusals.
 */
#include "pc/core/settings.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pc {
namespace {

// Allocated once and never freed, so a reference from Settings() stays valid until the process
// ends, even across LoadSettings.
MachineSettings& CurrentSettings() {
  static auto* settings = new MachineSettings();
  return *settings;
}

// The first matching entry wins. The '=' check keeps DOORPC_COM1 from matching a longer name, and
// the result points into the environment itself.
const char* Lookup(char** envp, const char* name) {
  size_t n = std::strlen(name);
  for (char** e = envp; e && *e; ++e)
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

// A choice left empty is the default, as `NAME= door` means in a shell.
const char* LookupChoice(char** envp, const char* name) {
  const char* v = Lookup(envp, name);
  return v && *v ? v : nullptr;
}

void Refuse(MachineSettings& s, const std::string& name, const std::string& value,
            const std::string& why) {
  s.refused.push_back(name + "=" + value + ": " + why);
}

// A size in KiB: a number, "on" (the default size) or "off"; capped at `max`.
// Anything else is refused.
unsigned SizeKb(MachineSettings& s, const char* name, const char* v, unsigned max) {
  if (std::strcmp(v, "off") == 0) return 0;
  if (std::strcmp(v, "on") == 0) return 4096;
  char* end = nullptr;
  unsigned long n = std::strtoul(v, &end, 10);
  // strtoul would take a minus sign and wrap the value, so a leading one is refused, as is
  // trailing text ("64K"). With max 32768, 40000 becomes 32768.
  if (end == v || *end != 0 || *v == '-') {
    Refuse(s, name, v, "not on, off or a size in KiB");
    return 0;
  }
  return unsigned(std::min<unsigned long>(n, max));
}

}  // namespace

MachineSettings ReadMachineSettings(char** all_envp) {
  // The machine's own variables, looked up many times: the rest of a long
  // environment is passed over once.
  std::vector<char*> own;
  for (char** e = all_envp; e && *e; ++e)
    if (std::strncmp(*e, "DOORPC_", 7) == 0) own.push_back(*e);
  // Lookup stops at the null entry.
  own.push_back(nullptr);
  char** envp = own.data();
  MachineSettings s;
  for (int i = 0; i < 8; ++i) {
    std::string name = "DOORPC_COM" + std::to_string(i + 1);
    const char* v = Lookup(envp, name.c_str());
    // A port set to nothing stays an empty string; only an unset one becomes "none".
    s.com[i] = v ? v : "none";
  }
  if (const char* v = LookupChoice(envp, "DOORPC_FOSSIL")) {
    s.fossil = strcasecmp(v, "on") == 0;
    if (!s.fossil && strcasecmp(v, "off") != 0) Refuse(s, "DOORPC_FOSSIL", v, "not on or off");
  }
  if (const char* v = LookupChoice(envp, "DOORPC_CONSOLE")) {
    s.console = v;
    if (s.console != "tty" && s.console != "none")
      Refuse(s, "DOORPC_CONSOLE", v, "not tty or none");
  }
  if (const char* v = Lookup(envp, "DOORPC_SCREEN_DUMP")) s.screen_dump = v;
  if (const char* v = LookupChoice(envp, "DOORPC_UART")) s.uart = v;
  if (const char* v = LookupChoice(envp, "DOORPC_EMS"))
    s.ems_kb = SizeKb(s, "DOORPC_EMS", v, 32768);
  if (const char* v = LookupChoice(envp, "DOORPC_XMS"))
    s.xms_kb = SizeKb(s, "DOORPC_XMS", v, 65535);
  if (const char* v = Lookup(envp, "DOORPC_SHELL")) s.shell = v;
  if (const char* v = LookupChoice(envp, "DOORPC_CLOCK_SPEED")) {
    char* end = nullptr;
    double f = std::strtod(v, &end);
    // An overflowing number reads as infinity and is refused like "inf" and "nan"; the speed then
    // stays 1.0.
    if (*end == 0 && std::isfinite(f) && f > 0) {
      s.clock_speed = f;
    } else {
      Refuse(s, "DOORPC_CLOCK_SPEED", v, "not a number above 0");
    }
  }
  // Set before the loop so that DOORPC_DRIVE_C can replace it.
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
  // Replaces the whole object, refusals included, so a RefuseSetting made before this call is
  // lost.
  CurrentSettings() = ReadMachineSettings(envp);
  return CurrentSettings();
}

void RefuseSetting(const std::string& name, const std::string& value, const std::string& why) {
  Refuse(CurrentSettings(), name, value, why);
}

}  // namespace pc
