#include <gtest/gtest.h>
#include <unistd.h>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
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

TEST_F(ClockTest, HostYieldWaitsForTheNextTick) {
  // An idle yield blocks in poll() until the tick count moves.
  uint32_t before = BiosTicks();
  for (int i = 0; i < 3; ++i) Yield();
  EXPECT_NE(BiosTicks(), before);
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

}  // namespace
}  // namespace pc
