// The language runtime of the door: exit-procedure chain, halt with an exit
// code, run-time errors with an error address, and the I/O result.
#pragma once
#include <cstdint>

#include "pc/core/memory.h"

namespace pc {

using ExitProcedure = void (*)();

// The current exit procedure. The runtime calls it when the program ends; a
// procedure that wants the ones before it to run puts them back here.
ExitProcedure& ExitProc();
uint8_t& ExitCode();
// Set when a run-time error ends the program; nil otherwise.
FarPtr& ErrorAddr();

// Ends the program: runs the exit chain, then the runtime's report.
[[noreturn]] void Halt(uint8_t code);
// Ends the program when its memory no longer holds it (a swap that could not
// come back): nothing of the program runs any more, not its exit chain.
[[noreturn]] void HaltAbandoned(uint8_t code);
// A run-time error at the caller's address.
[[noreturn]] void RunError(uint8_t code);
[[noreturn]] void RunErrorAt(uint8_t code, FarPtr where);

// The I/O result of the last file operation ({$I-} style); reading clears it.
uint16_t IOResult();
void SetInOutRes(uint16_t code);
uint16_t PeekInOutRes();
// With I/O checking on, a failed operation is a run-time error; off, it only
// sets the I/O result.
void SetIoChecking(bool on);
bool IoChecking();
// I/O checking off for one section ({$I-} ... {$I+}), put back as it was.
class IoCheckingOff {
 public:
  IoCheckingOff() : was_(IoChecking()) { SetIoChecking(false); }
  ~IoCheckingOff() { SetIoChecking(was_); }
  IoCheckingOff(const IoCheckingOff&) = delete;
  IoCheckingOff& operator=(const IoCheckingOff&) = delete;

 private:
  bool was_;
};
void CheckIo();  // raises the pending I/O error as a run-time error when checking is on

// A fresh runtime: no exit procedure, exit code 0, no error address.
void ResetRuntime();

// SIGHUP, SIGTERM and SIGINT end a running program at its next yield, as a
// halt with the signal's exit code: 99 for SIGHUP (the caller is gone, as a
// carrier loss), 128 + the signal otherwise (143 for SIGTERM, 130 for
// SIGINT). The program may say its own words first (and halt itself).
uint8_t SignalExitCode(int signal);
using SignalEnding = void (*)(int signal);
void SetSignalEnding(SignalEnding ending);

// Runs `program` as the door's main routine and returns the exit code the
// process should end with. Used by main(); Halt and run-time errors unwind here.
int RunProgram(void (*program)());

// The runtime's report for a run-time error: "Runtime error N at SSSS:OOOO."
void WriteRuntimeErrorReport(uint8_t code, FarPtr where);

// Maps a host code address to the error address shown for it.
FarPtr ErrorAddressOf(const void* code_address);

// Thrown by Halt; only RunProgram catches it.
struct HaltRequest {
  uint8_t code;
  bool abandoned = false;
};

}  // namespace pc
