#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/runtime/runtime.h"
#include "tests/pc/machine_fixture.h"

namespace pc {
namespace {

std::vector<std::string>& Trace() {
  static std::vector<std::string> trace;
  return trace;
}

ExitProcedure g_saved = nullptr;

void FirstInstalled() {
  Trace().push_back("first " + std::to_string(ExitCode()));
}
void SecondInstalled() {
  Trace().push_back("second " + std::to_string(ExitCode()));
  ExitProc() = g_saved;  // hands on to the one before it
}
void HaltingExitProc() {
  Trace().push_back("halting");
  ExitProc() = g_saved;
  Halt(7);
}

class RuntimeTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Trace().clear();
    ExitProc() = nullptr;
    ErrorAddr() = FarPtr();
  }
};

TEST_F(RuntimeTest, ExitChainRunsLastInstalledFirst) {
  int code = RunProgram([] {
    ExitProc() = FirstInstalled;
    g_saved = ExitProc();
    ExitProc() = SecondInstalled;
    Halt(42);
  });
  EXPECT_EQ(code, 42);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"second 42", "first 42"}));
}

TEST_F(RuntimeTest, HaltInsideAnExitProcedureGoesOnDownTheChain) {
  int code = RunProgram([] {
    ExitProc() = FirstInstalled;
    g_saved = ExitProc();
    ExitProc() = HaltingExitProc;
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"halting", "first 7"}));
}

TEST_F(RuntimeTest, RunErrorSetsTheAddressAndTheCode) {
  FarPtr seen;
  static FarPtr* seen_ptr;
  seen_ptr = &seen;
  static std::string out;
  out.clear();
  SetVector(0x10, RegisterRomHandler([](Registers& r) {
              if (r.AH() == 0x0E) out += char(r.AL());
            }));
  int code = RunProgram([] {
    ExitProc() = [] { *seen_ptr = ErrorAddr(); };
    RunError(201);
  });
  EXPECT_EQ(code, 201);
  EXPECT_FALSE(seen.IsNil());
  char expected[64];
  std::snprintf(expected, sizeof expected, "Runtime error 201 at %04X:%04X.", seen.Seg, seen.Ofs);
  EXPECT_NE(out.find(expected), std::string::npos) << out;
}

TEST_F(RuntimeTest, IoResultIsClearedByReading) {
  SetIoChecking(false);
  SetInOutRes(2);
  CheckIo();  // checking off: no error
  EXPECT_EQ(IOResult(), 2);
  EXPECT_EQ(IOResult(), 0);
  SetIoChecking(true);
}

// Runs `program` in a booted child and answers how the child ended: its exit
// code, or -signal.
int ChildEnding(void (*program)()) {
  pid_t child = fork();
  if (child == 0) {
    static char* no_env[] = {nullptr};
    static void (*body)();
    body = program;
    Boot(0, nullptr, no_env);
    int code = RunProgram([] { body(); });
    _exit(code == 0 ? 1 : code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(RuntimeFault, DivisionByZeroBecomesRunTimeError200) {
  EXPECT_EQ(ChildEnding([] { raise(SIGFPE); }), 200);
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer takes these faults itself
// Kept opaque to the compiler: the pointer and the depth come from memory.
volatile uintptr_t g_wild = 16;
volatile int g_depth_limit = 1 << 30;

int Deeper(int n) {
  volatile char room[4096];
  room[0] = char(n);
  if (n >= g_depth_limit) return room[0];
  return Deeper(n + 1) + room[0];
}

TEST(RuntimeFault, BadPointerAndStackOverflowBecomeRunTimeErrors) {
  EXPECT_EQ(ChildEnding([] { *reinterpret_cast<volatile int*>(g_wild) = 1; }), 216);
  EXPECT_EQ(ChildEnding([] { (void)Deeper(0); }), 202);
}

TEST(RuntimeFault, ASegvSignalFromOutsideIsNoFault) {
  // Sent by kill, SIGSEGV is not a fault of the program: the process still
  // ends by the signal, as the handler before the runtime's wants.
  EXPECT_EQ(ChildEnding([] { kill(getpid(), SIGSEGV); }), -SIGSEGV);
}

#endif

}  // namespace
}  // namespace pc
