#include <gtest/gtest.h>
#include <unistd.h>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
#include "pc/core/settings.h"
#include "tests/pc/machine_fixture.h"

namespace pc {
namespace {

class ClockTest : public MachineTest {
 protected:
  void TearDown() override {
    MachineClock().SetHostTime();
    SetYieldHook(nullptr);
    MachineTest::TearDown();
  }
  static uint32_t BiosTicks() { return Mem().Dword(kBiosDataSeg, bda::kTickCount); }
};

TEST_F(ClockTest, TickCountFollowsTheTimeOfDay) {
  struct Case {
    int hour, minute, second;
    uint32_t ticks;
  } cases[] = {
      {0, 0, 0, 0},          {0, 0, 1, 18},  // 18.2 a second
      {1, 0, 0, 65543},                      // 1573040 / 24 rounded down
      {12, 0, 0, 786520},                    // half a day
      {23, 59, 59, 1573021},
  };
  for (const Case& c : cases) {
    MachineClock().SetManual({1996, 3, 5, 2, c.hour, c.minute, c.second, 0});
    EXPECT_EQ(BiosTicks(), c.ticks) << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST_F(ClockTest, MidnightResetsTheCountAndRaisesTheFlag) {
  MachineClock().SetManual({1996, 3, 5, 2, 23, 59, 59, 90});
  SetBdaByte(bda::kMidnight, 0);
  MachineClock().Advance(200'000'000);
  EXPECT_LT(BiosTicks(), 10u);
  Registers r;
  r.SetAH(0x00);
  Intr(0x1A, r);
  EXPECT_EQ(r.AL(), 1);  // reported once, then cleared
  Intr(0x1A, r);
  EXPECT_EQ(r.AL(), 0);
}

TEST_F(ClockTest, DosDateAndTimeComeFromTheClock) {
  MachineClock().SetManual({1996, 3, 5, 2, 14, 30, 7, 42});
  Registers r;
  r.SetAH(0x2A);
  Intr(0x21, r);
  EXPECT_EQ(r.CX, 1996);
  EXPECT_EQ(r.DH(), 3);
  EXPECT_EQ(r.DL(), 5);
  EXPECT_EQ(r.AL(), 2);  // Tuesday
  r.SetAH(0x2C);
  Intr(0x21, r);
  EXPECT_EQ(r.CH(), 14);
  EXPECT_EQ(r.CL(), 30);
  EXPECT_EQ(r.DH(), 7);
  EXPECT_EQ(r.DL(), 42);
}

TEST_F(ClockTest, YieldOnAHandDrivenClockRunsTheHook) {
  MachineClock().SetManual({1996, 3, 5, 2, 10, 0, 0, 0});
  SetYieldHook([] { MachineClock().Advance(1'000'000'000); });
  uint32_t before = BiosTicks();
  Registers r;
  r.AX = 0x1000;  // the multitasker yield
  Intr(0x15, r);
  r.AX = 0x1680;
  Intr(0x2F, r);
  EXPECT_EQ(r.AL(), 0);
  EXPECT_EQ(BiosTicks() - before, 36u);
}

TEST_F(ClockTest, HostYieldSleepsUntilTheWakeUpAskedFor) {
  // Nothing ticks by itself: an idle yield blocks until the moment a wait
  // asked for (here: the next change of the tick count), not before.
  Clock& clock = MachineClock();
  WakeBy(HostNowNs());  // what the host had at boot (standard input's end) is seen
  Yield();
  uint32_t before = BiosTicks();
  int64_t due = clock.HostNsOf(clock.NsAfterTicks(1));
  WakeBy(due);
  Yield();
  EXPECT_GE(HostNowNs(), due);
  EXPECT_LT(HostNowNs(), due + 50'000'000);
  EXPECT_EQ(BiosTicks(), before + 1);
}

// A host descriptor the machine waits on, as a serial line's socket is.
struct PipeClient : PumpClient {
  int fd;
  bool seen = false;
  explicit PipeClient(int read_fd) : fd(read_fd) {}
  void Prepare(std::vector<pollfd>& fds, int64_t&) override {
    if (!seen) fds.push_back({fd, POLLIN, 0});
  }
  void Service(const pollfd* fds, size_t count, int64_t) override {
    if (count && fds[0].revents) seen = true;  // taken in; no longer waited on
  }
};

TEST_F(ClockTest, InputTakenInBeforeAYieldEndsThatYieldAtOnce) {
  // A hang-up taken in by a safe point between the program's check and its
  // yield must not leave the yield asleep until the next deadline.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  PipeClient client(p[0]);
  AddPumpClient(&client);
  close(p[1]);  // the far end goes away
  Pump(0);
  ASSERT_TRUE(client.seen);
  int64_t due = HostNowNs() + 3'000'000'000;
  WakeBy(due);
  Yield();
  EXPECT_LT(HostNowNs(), due);
  RemovePumpClient(&client);
  close(p[0]);
}

// A wall clock of the test's, stepped at will.
int64_t g_wall_ns = 0;
int64_t TestWall() {
  return g_wall_ns;
}

TEST_F(ClockTest, WallClockStepsDoNotMoveTheMachinesClock) {
  constexpr int64_t kHour = 3600'000'000'000;
  g_wall_ns = (int64_t(9496) * 86400 + 2 * 3600 - 5) * 1'000'000'000;  // 01:59:55 on a day
  Clock::SetWallClock(TestWall);
  Clock& clock = MachineClock();
  clock.SetHostTime();
  Pump(0);
  uint32_t start = BiosTicks();
  EXPECT_EQ(start, 1573040u / 24 * 2 - 91);  // 5 s before two
  // A fall-back to one o'clock and a step forward to three: the machine
  // keeps counting on from its start as if nothing had happened.
  for (int64_t step : {-kHour, 2 * kHour}) {
    g_wall_ns += step;
    usleep(20'000);
    Pump(0);
    uint32_t now = BiosTicks();
    EXPECT_GE(now, start) << step;
    EXPECT_LE(now, start + 18) << step;  // well under a second gone
  }
  Clock::SetWallClock(nullptr);
}

TEST_F(ClockTest, SpeedFactorRunsTheClockFaster) {
  MachineClock().SetSpeed(1000.0);
  int64_t a = MachineClock().NowNs();
  usleep(50'000);
  int64_t b = MachineClock().NowNs();
  MachineClock().SetSpeed(1.0);
  // 50 ms of host time are at least 50 s of machine time.
  EXPECT_GE(b - a, 50'000'000'000);
}

// DOORPC_CLOCK_START: the clock starts at a fixed local time and runs on.
TEST_F(ClockTest, AStartTimeSetsTheClockWhichThenRuns) {
  constexpr int64_t kSecond = 1'000'000'000;
  // 1994-03-07 21:45:00 as seconds since the epoch.
  constexpr int64_t kStart = 763076700;
  struct Case {
    const char* value;
    int64_t ns;  // -1: refused
  } cases[] = {
      {"1994-03-07 21:45:00", kStart * kSecond},
      {"1994-03-07T21:45:00", kStart * kSecond},
      {"1980-01-01 00:00:00", 315532800 * kSecond},
      {"1994-02-29 10:00:00", -1},  // not a leap year
      {"1994-03-07 24:00:00", -1},
      {"1979-12-31 23:59:59", -1},  // before DOS's dates
      {"1994-03-07", -1},
      {"1994-03-07 21:45:00 UTC", -1},
      {"tomorrow", -1},
  };
  for (const Case& c : cases) {
    std::string setting = std::string("DOORPC_CLOCK_START=") + c.value;
    char* env[] = {setting.data(), nullptr};
    MachineSettings s = ReadMachineSettings(env);
    EXPECT_EQ(s.clock_start_ns, c.ns) << c.value;
    EXPECT_EQ(s.refused.size(), c.ns < 0 ? 1u : 0u) << c.value;
  }
  MachineClock().SetStart(kStart * kSecond);
  LocalTime t = MachineClock().Now();
  EXPECT_EQ(t.Year * 10000 + t.Month * 100 + t.Day, 19940307);
  EXPECT_EQ(t.DayOfWeek, 1);  // a Monday
  EXPECT_EQ(t.Hour * 100 + t.Minute, 2145);
  EXPECT_EQ(MachineClock().TicksSinceMidnight(), uint32_t(1573040LL * (21 * 60 + 45) / 1440));
  usleep(100'000);
  int64_t gone = MachineClock().NowNs() - kStart * kSecond;
  EXPECT_GE(gone, 100'000'000);
  EXPECT_LT(gone, 60 * kSecond);
}

}  // namespace
}  // namespace pc
