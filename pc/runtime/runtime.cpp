#include "pc/runtime/runtime.h"

#include "pc/dos/dos.h"
#include "pc/dos/exec.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/console/tty_mode.h"
#include "pc/runtime/typed_file.h"

namespace pc {
namespace {

ExitProcedure g_exit_proc = nullptr;
uint8_t g_exit_code = 0;
FarPtr g_error_addr;
uint16_t g_in_out_res = 0;
bool g_io_checking = true;
bool g_running_exit_chain = false;
bool g_in_program = false;

void RunExitChain() {
  g_running_exit_chain = true;
  while (g_exit_proc) {
    ExitProcedure p = g_exit_proc;
    g_exit_proc = nullptr;
    try {
      p();
    } catch (const HaltRequest& h) {
      g_exit_code = h.code;  // a halt inside an exit procedure goes on down the chain
    }
  }
  g_running_exit_chain = false;
}

int Finish() {
  RunExitChain();
  if (!g_error_addr.IsNil()) WriteRuntimeErrorReport(g_exit_code, g_error_addr);
  std::fflush(stdout);
  return g_exit_code;
}

// Host faults become the runtime's errors: division by zero (200), stack
// overflow (202) and a general protection fault (216). The fault cannot be
// resumed, so the exit chain runs from the handler, on a stack of its own.
struct sigaction g_previous_segv, g_previous_bus;

void FaultHandler(int sig, siginfo_t* info, void* context) {
  const void* pc_addr = nullptr;
  uintptr_t sp = 0;
#if defined(__x86_64__)
  const auto& regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  pc_addr = reinterpret_cast<const void*>(regs[REG_RIP]);
  sp = uintptr_t(regs[REG_RSP]);
#else
  (void)context;
#endif
  if (sig != SIGFPE && info->si_code <= 0) {
    // Sent by another process, not a fault: the handler before ours decides.
    sigaction(sig, sig == SIGSEGV ? &g_previous_segv : &g_previous_bus, nullptr);
    raise(sig);
    return;
  }
  uint8_t code = 216;
  if (sig == SIGFPE) {
    code = 200;
  } else {
    uintptr_t fault = uintptr_t(info->si_addr);
    if (sp && fault + 0x10000 > sp && fault < sp + 0x10000) code = 202;  // beyond the stack
  }
  g_exit_code = code;
  g_error_addr = ErrorAddressOf(pc_addr);
  if (g_error_addr.IsNil()) g_error_addr = FarPtr(0, 1);
  signal(sig, SIG_DFL);
  // _exit skips the terminal's atexit restore: give the terminal back first,
  // so that the report lands on the plain screen.
  RestoreTtyMode();
  _exit(Finish());
}

void InstallFaultHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  static std::vector<char> alternate(256 * 1024);
  stack_t ss{};
  ss.ss_sp = alternate.data();
  ss.ss_size = alternate.size();
  sigaltstack(&ss, nullptr);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = FaultHandler;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGFPE, &sa, nullptr);
  sa.sa_flags |= SA_ONSTACK;
  sigaction(SIGSEGV, &sa, &g_previous_segv);
  sigaction(SIGBUS, &sa, &g_previous_bus);
}

}  // namespace

ExitProcedure& ExitProc() {
  return g_exit_proc;
}
uint8_t& ExitCode() {
  return g_exit_code;
}
FarPtr& ErrorAddr() {
  return g_error_addr;
}

void Halt(uint8_t code) {
  throw HaltRequest{code};
}

void HaltAbandoned(uint8_t code) {
  throw HaltRequest{code, true};
}

void RunErrorAt(uint8_t code, FarPtr where) {
  g_error_addr = where.IsNil() ? FarPtr(0, 1) : where;
  throw HaltRequest{code};
}

__attribute__((noinline)) void RunError(uint8_t code) {
  RunErrorAt(code, ErrorAddressOf(__builtin_return_address(0)));
}

uint16_t IOResult() {
  uint16_t r = g_in_out_res;
  g_in_out_res = 0;
  return r;
}
void SetInOutRes(uint16_t code) {
  g_in_out_res = code;
}
uint16_t PeekInOutRes() {
  return g_in_out_res;
}
void SetIoChecking(bool on) {
  g_io_checking = on;
}
bool IoChecking() {
  return g_io_checking;
}

__attribute__((noinline)) void CheckIo() {
  if (g_io_checking && g_in_out_res != 0) {
    uint16_t code = g_in_out_res;
    g_in_out_res = 0;
    RunErrorAt(uint8_t(code), ErrorAddressOf(__builtin_return_address(0)));
  }
}

FarPtr ErrorAddressOf(const void* code_address) {
  if (!code_address) return FarPtr();
  Dl_info info;
  uintptr_t base = 0;
  if (dladdr(code_address, &info) && info.dli_fbase) base = uintptr_t(info.dli_fbase);
  uintptr_t offset = uintptr_t(code_address) - base;
  // A segment-like and an offset-like part of the code offset, as the
  // runtime shows them.
  return FarPtr(uint16_t(offset >> 16), uint16_t(offset & 0xFFFF));
}

// Written as DOS writes to its standard output: onto the console.
void WriteRuntimeErrorReport(uint8_t code, FarPtr where) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %u at %04X:%04X.\r\n", unsigned(code), where.Seg,
                where.Ofs);
  for (const char* c = line; *c; ++c) DosConsoleChar(uint8_t(*c));
}

void ResetRuntime() {
  // The door's own terminate (int 21h 4Ch) is the runtime's halt: the exit
  // chain runs first.
  SetProgramTerminateHandler([](uint8_t code) { Halt(code); });
  FileMode() = kDefaultFileMode;
  g_exit_proc = nullptr;
  g_exit_code = 0;
  g_error_addr = FarPtr();
  g_in_out_res = 0;
  g_io_checking = true;
}

int RunProgram(void (*program)()) {
  InstallFaultHandlers();
  g_in_program = true;
  try {
    program();
    g_exit_code = 0;
  } catch (const HaltRequest& h) {
    g_exit_code = h.code;
    if (h.abandoned) {
      g_in_program = false;
      g_exit_proc = nullptr;  // the program's memory is gone: none of it runs
      std::fflush(stdout);
      return g_exit_code;
    }
  }
  g_in_program = false;
  return Finish();
}

}  // namespace pc
