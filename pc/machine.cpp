#include "pc/machine.h"

#include <cstdlib>
#include <cstring>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/dos_memory.h"
#include "pc/fossil.h"
#include "pc/memory.h"
#include "pc/runtime.h"
#include "pc/serial.h"
#include "pc/terminal.h"
#include "pc/video.h"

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

bool booted = false;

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

void Boot(int argc, char** argv, char** envp) {
  if (booted) Shutdown();
  CurrentSettings() = ReadMachineSettings(envp);
  const MachineSettings& s = CurrentSettings();
  if (s.clock_speed != 1.0) MachineClock().SetSpeed(s.clock_speed);

  std::memset(Mem().Base(), 0, kMemorySize);
  ResetRomHandlers();
  ResetRuntime();
  InstallBios();
  InstallVideo();
  InstallDos();
  BuildDosMemory(argc, argv, envp);
  InstallDosFiles(s);
  InstallSerial(s);
  InstallFossil(s);
  InstallTerminal(s);
  booted = true;
}

void Shutdown() {
  if (!booted) return;
  booted = false;
  ShutdownTerminal();
  ShutdownFossil();
  ShutdownSerial();
  ShutdownDosFiles();
  ShutdownVideo();
}

int RunDoor(int argc, char** argv, char** envp, void (*door_main)()) {
  Boot(argc, argv, envp);
  int code = RunProgram(door_main);
  Shutdown();
  return code;
}

}  // namespace pc
