#include "kit/runtime/dos_shell.h"

#include "comm/com_port.h"
#include "exec/environment.h"
#include "exec/swap_exec.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "kit/runtime/key_input.h"
#include "pc/runtime/program_global.h"

namespace kit {
namespace {

// The port's state for the time of a shell.
PortSave& ShellPortSave() {
  return pc::ProgramGlobal<PortSave>();
}

}  // namespace

void ReleasePort() {
  DoorState& d = Door();
  if (d.LocalMode || !d.Port) return;
  // What is queued for the caller goes out first (the notice of the shell
  // among it): once the port is quiet it would wait in the ring and be
  // flushed afterwards.
  LetOutputReachTheCaller();
  PortDriver.SaveRegisters(d.Port, ShellPortSave());
  PortDriver.SuspendPort(d.Port, true);
}

void ReclaimPort() {
  DoorState& d = Door();
  if (d.LocalMode || !d.Port) return;
  PortDriver.RestoreRegisters(d.Port, ShellPortSave());
  PortDriver.ResumePort(d.Port, true);
}

void RunCommand(const Text& Command) {
  ReleasePort();
  Text params = Command.empty() ? Text() : "/C " + Command;
  RunProgram(Text(), params, kShellSwapMethod, 0xFFFF, true);
  ReclaimPort();
}

void ShellToDos() {
  Print("SysOp has left the building...");
  ExecSetEnv("PROMPT=Type \"EXIT\" to return to VARNOK Version 2.67$_$p$g");
  RunCommand(Text());
  FlushAll();
  Print("Thnx for waiting.");
}

}  // namespace kit
