#include "pc/runtime/runtime.h"

#include "pc/dos/dos.h"
#include "pc/dos/exec.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/console/terminal.h"
#include "pc/console/tty_mode.h"
#include "pc/core/ending.h"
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
  int exit_code = Finish();
  // _exit skips the machine's shutdown: the terminal is given back here, with
  // the last screen (and the report on it) left for the sysop.
  ShutdownTerminal();
  RestoreTtyMode();
  _exit(exit_code);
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

// The signals with which a host ends a program: SIGHUP (the line or the
// terminal hung up), SIGTERM and SIGINT. The first is noted and taken up at
// the next yield, so the exit chain runs (the drop file goes back to the
// board); asked again with SIGTERM or SIGINT before the program has ended,
// the process ends at once, the terminal given back.
constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGINT};
struct sigaction g_previous_ending[3];
volatile sig_atomic_t g_ending_signal = 0;
SignalEnding g_signal_ending = nullptr;

void OnEndingSignal(int sig) {
  if (g_ending_signal == 0) {
    g_ending_signal = sig;
    NoteEnding(sig);
    return;
  }
  if (sig == SIGHUP) return;  // a hang-up is often told twice (session leader, then the group)
  int saved_errno = errno;
  RestoreTtyMode();
  signal(sig, SIG_DFL);
  errno = saved_errno;
  raise(sig);
}

void EndOnSignal(int sig) {
  if (!g_in_program || g_running_exit_chain) return;
  if (g_signal_ending) g_signal_ending(sig);
  Halt(SignalExitCode(sig));
}

void InstallEndingSignals() {
  g_ending_signal = 0;
  ForgetEnding();
  SetEndingAction(EndOnSignal);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnEndingSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < 3; ++i) {
    sigaction(kEndingSignals[i], &sa, &g_previous_ending[i]);
    // A signal the program was started to ignore stays ignored (nohup).
    if (g_previous_ending[i].sa_handler == SIG_IGN)
      sigaction(kEndingSignals[i], &g_previous_ending[i], nullptr);
  }
}

void RemoveEndingSignals() {
  for (size_t i = 0; i < 3; ++i) sigaction(kEndingSignals[i], &g_previous_ending[i], nullptr);
  SetEndingAction(nullptr);
}

}  // namespace

uint8_t SignalExitCode(int sig) {
  return sig == SIGHUP ? 99 : uint8_t(128 + sig);
}

void SetSignalEnding(SignalEnding ending) {
  g_signal_ending = ending;
}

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

// Written as DOS writes to its standard output: onto the console; and on
// standard error when no terminal shows the console.
void WriteRuntimeErrorReport(uint8_t code, FarPtr where) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %u at %04X:%04X.\r\n", unsigned(code), where.Seg,
                where.Ofs);
  for (const char* c = line; *c; ++c) DosConsoleChar(uint8_t(*c));
  if (!ConsoleDrawn()) std::fprintf(stderr, "%.*s\n", int(std::strlen(line) - 2), line);
}

void ResetRuntime() {
  g_signal_ending = nullptr;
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
  InstallEndingSignals();
  g_in_program = true;
  try {
    program();
    g_exit_code = 0;
  } catch (const HaltRequest& h) {
    g_exit_code = h.code;
    if (h.abandoned) {
      g_in_program = false;
      g_exit_proc = nullptr;  // the program's memory is gone: none of it runs
      RemoveEndingSignals();
      std::fflush(stdout);
      return g_exit_code;
    }
  }
  g_in_program = false;
  int code = Finish();
  RemoveEndingSignals();
  return code;
}

}  // namespace pc
