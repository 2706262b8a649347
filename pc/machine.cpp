/*
 * Builds the machine, runs the door on it and takes the devices down again. RunDoor joins the two
 * ends, and its refused-settings path also goes through Shutdown. The booted flag lets Boot tear
 * down an earlier machine first and makes a repeated Shutdown do nothing.
 */
#include "pc/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/bios/bios.h"
#include "pc/console/terminal.h"
#include "pc/console/video.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/critical_error.h"
#include "pc/dos/dos.h"
#include "pc/dos/exec.h"
#include "pc/dos/expanded_memory.h"
#include "pc/dos/files.h"
#include "pc/dos/memory.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/fossil.h"
#include "pc/serial/serial.h"

namespace pc {
namespace {

bool booted = false;

}  // namespace

void Boot(int argc, char** argv, char** envp) {
  if (booted) Shutdown();
  const MachineSettings& s = LoadSettings(envp);
  if (s.clock_speed != 1.0) MachineClock().SetSpeed(s.clock_speed);
  // A negative start leaves the clock's start alone; 0 is a real start time.
  if (s.clock_start_ns >= 0) MachineClock().SetStart(s.clock_start_ns);

  Mem().Clear();
  ResetRomHandlers();
  InstallBios();
  InstallVideo();
  InstallDos();
  ResetRuntime();
  BuildDosMemory(argc, argv, envp);
  InstallDosFiles(s);
  InstallCriticalErrorVector();
  InstallDosExec(s);
  InstallExpandedMemory(s);
  InstallExtendedMemory(s);
  InstallSerial(s);
  // The driver writes its ident string and handler into machine memory, so it must follow
  // Mem().Clear() and ResetRomHandlers().
  InstallFossil(s);
  // Refused settings end the door before it starts: the sysop's terminal is
  // left alone.
  if (s.refused.empty()) InstallTerminal(s, SerialHostFds());
  booted = true;
}

void Shutdown() {
  if (!booted) return;
  booted = false;
  ShutdownTerminal();
  // Goes before the serial lines: closing a port still sends its held output and hands the line
  // back.
  ShutdownFossil();
  ShutdownSerial();
  ShutdownDosExec();
  ShutdownDosFiles();
  ShutdownVideo();
}

int RunDoor(int argc, char** argv, char** envp, void (*door_main)()) {
  Boot(argc, argv, envp);
  if (!Settings().refused.empty()) {
    for (const std::string& line : Settings().refused)
      std::fprintf(stderr, "Setting refused: %s\n", line.c_str());
    Shutdown();
    return kSettingRefusedExit;
  }
  // Halt and run-time errors return here as a code, so Shutdown still runs; a host fault leaves
  // through _exit instead.
  int code = RunProgram(door_main);
  Shutdown();
  return code;
}

}  // namespace pc
