// Program execution (int 21h 4B00h), the child's return code (4Dh), and the
// ends of a program (4Ch, 31h keep resident). A child gets DOS's memory
// (its environment block and the largest free block for its PSP, both on the
// MCB chain, with every free byte overwritten as a loaded program would),
// its PSP with the inherited handles and the command tail, and then runs:
// - Z:\COMMAND.COM runs the host shell: "/C command" runs one command with
//   `sh -c`, an empty tail an interactive shell with PROMPT made its prompt;
// - a program of the machine (RegisterMachineProgram) runs in-process as the
//   child, with its own PSP, and may end through 4Ch or 31h;
// - any other file runs as the host program it is, when the host may execute
//   it (else DOS error 11, bad format), its tail split into arguments.
// A host child runs on the sysop's terminal with its standard handles (0, 1,
// 2 of its job file table) as its host descriptors 0, 1, 2 and no other
// descriptor of the machine; the door's terminal comes back after it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/core/memory.h"

namespace pc {

struct MachineSettings;

// Termination types, the high byte of the return code.
namespace termination {
constexpr uint8_t kNormal = 0, kCtrlC = 1, kCriticalError = 2, kResident = 3;
}

// A program of the machine, run in-process as a DOS child. It returns, or
// ends through int 21h 4Ch / 31h.
using MachineProgram = std::function<void()>;
// `host_path` is the host file that the DOS name resolves to.
void RegisterMachineProgram(const std::string& host_path, MachineProgram program);

// 4B00h: `params` is the EXEC parameter block (environment segment, command
// tail, two FCBs). Returns 0 or a DOS error code.
uint16_t DosExec(const std::string& program, FarPtr params);
// 4Dh: exit code in the low byte, termination type in the high byte; read once.
uint16_t DosReturnCode();

// Ends the running program: a child of the machine returns to its parent's
// EXEC; the door itself goes through the handler set below (the runtime's halt).
[[noreturn]] void DosTerminate(uint8_t code, uint8_t type);
void SetProgramTerminateHandler(void (*handler)(uint8_t code));

void InstallDosExec(const MachineSettings& settings);
void ShutdownDosExec();

}  // namespace pc
