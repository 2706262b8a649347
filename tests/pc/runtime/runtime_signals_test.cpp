// The host's ending signals end a running program at its next yield, through
// its exit chain, with the signal's exit code.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/pump.h"
#include "pc/runtime/runtime.h"
#include "tests/pc/machine_fixture.h"

namespace pc {
namespace {

std::vector<std::string>& Trace() {
  static std::vector<std::string> trace;
  return trace;
}

int g_signal = 0;
int g_yields_after = 0;  // yields the program made after raising the signal

void RecordingExitProc() {
  Trace().push_back("exit chain " + std::to_string(ExitCode()));
}

// Raises the signal and yields as an idle door does; the loop ends only by
// the halt the signal brings.
void SignalledProgram() {
  ExitProc() = RecordingExitProc;
  raise(g_signal);
  Trace().push_back("after raise");
  for (g_yields_after = 0; g_yields_after < 1000; ++g_yields_after) Yield();
  Trace().push_back("never ended");
}

// On the hand-driven clock a yield does not wait: a program that is never
// ended loops on to its end instead of sleeping.
class RuntimeSignalsTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    MachineClock().SetManual(LocalTime{});
    Trace().clear();
  }
  void TearDown() override {
    MachineClock().SetHostTime();
    MachineTest::TearDown();
  }
};

TEST_F(RuntimeSignalsTest, EndingSignalsRunTheExitChainAtTheNextYield) {
  struct Case {
    int signal;
    int exit_code;
  } cases[] = {{SIGHUP, 99}, {SIGTERM, 143}, {SIGINT, 130}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    Trace().clear();
    g_signal = c.signal;
    EXPECT_EQ(RunProgram(SignalledProgram), c.exit_code);
    EXPECT_EQ(g_yields_after, 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"after raise",
                                                 "exit chain " + std::to_string(c.exit_code)}));
  }
  // Outside a program the signals are the host's again.
  struct sigaction now;
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN);
}

int g_words_for = 0;
void OwnWords(int signal) {
  g_words_for = signal;
  Halt(5);  // the program's own ending wins
}

TEST_F(RuntimeSignalsTest, TheProgramMaySayItsOwnWordsAndChooseItsEnding) {
  SetSignalEnding(OwnWords);
  g_signal = SIGHUP;
  EXPECT_EQ(RunProgram(SignalledProgram), 5);
  EXPECT_EQ(g_words_for, SIGHUP);
  SetSignalEnding(nullptr);
}

// A deadline five seconds on, so that a sleep the signal fails to wake ends
// the test instead of hanging it.
class GiveUpLater : public PumpClient {
 public:
  GiveUpLater() : at_(HostNowNs() + 5'000'000'000) {}
  void Prepare(std::vector<pollfd>&, int64_t& deadline) override {
    if (HostNowNs() < at_) deadline = std::min(deadline, at_);
  }
  void Service(const pollfd*, size_t, int64_t) override {}
  bool Passed() const { return HostNowNs() >= at_; }

 private:
  int64_t at_;
};
GiveUpLater* g_give_up = nullptr;

// A signal that comes while the door sleeps with nothing due (here it is
// taken by another thread, so the sleep is not interrupted by it) wakes the
// sleep at once.
TEST_F(RuntimeSignalsTest, ASignalWakesAWaitWithNothingDue) {
  MachineClock().SetHostTime();
  GiveUpLater give_up;
  g_give_up = &give_up;
  AddPumpClient(&give_up);
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), SIGTERM);
  });
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);  // the sender's thread takes it
  int code = RunProgram([] {
    while (!g_give_up->Passed()) Yield();
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sender.join();
  RemovePumpClient(&give_up);
  EXPECT_EQ(code, 143);
  EXPECT_FALSE(give_up.Passed());
}

void AskedTwice() {
  raise(SIGTERM);
  raise(SIGTERM);
  _exit(0);  // not reached: the second request ends the process at once
}

void HungUpTwice() {
  raise(SIGHUP);
  raise(SIGHUP);
  for (;;) Yield();
}

TEST_F(RuntimeSignalsTest, AskedAgainTheProcessEndsAtOnceButAHangUpToldTwiceWaits) {
  EXPECT_EXIT(RunProgram(AskedTwice), ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(_exit(RunProgram(HungUpTwice)), ::testing::ExitedWithCode(99), "");
}

}  // namespace
}  // namespace pc
