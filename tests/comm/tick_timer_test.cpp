/*
 * Checks the tick timers and the small helpers beside them on a machine whose clock the test moves
 * by hand. The timer tests boot at a chosen time of day, step to the start of a tick and then
 * advance by whole ticks, so each expected count is exact. The millisecond wait is the exception
 * and is measured on the host's clock. The helper tests cover text, ranges and heap blocks,
 * including what an allocation does when the heap is full.
 */
#include <gtest/gtest.h>

#include "comm/comm_utils.h"
#include "comm/tick_timer.h"
#include "comm_machine.h"
#include "pc/core/memory.h"
#include "pc/dos/memory.h"

namespace kit {
namespace {
using testing::CommMachine;

// Rounding up matters: n times a value slightly too small would stop just before the n-th change
// of the count.
constexpr int64_t kTickNs = 54'925'495;  // 86400 s / 1573040, rounded up

TEST(TickConversions, RoundTrips) {
  struct Case {
    int32_t ticks, secs;
  };
  // Results go to the nearest whole second: 18 ticks are 0.99 s and give 1, 9 ticks are 0.49 s and
  // give 0.
  for (Case c : {Case{18, 1}, Case{9, 0}, Case{0, 0}, Case{1573040, 86400}, Case{1675, 92}})
    EXPECT_EQ(TicksToSeconds(c.ticks), c.secs) << c.ticks;
  // 10 seconds are 182.07 ticks and an hour is 65543.3; both come out as the whole number below.
  for (Case c : {Case{182, 10}, Case{0, 0}, Case{1092, 60}, Case{65543, 3600}})
    EXPECT_EQ(SecondsToTicks(c.secs), c.ticks) << c.secs;
}

// Starts the machine at the given time of day on the hand-driven clock.
struct TimerTest : ::testing::Test {
  // Boots a new machine at this time of day; the date plays no part in these tests.
  void Boot(int h, int m, int s, int hundredths) {
    machine = std::make_unique<CommMachine>(std::vector<std::string>{},
                                            pc::LocalTime{2026, 3, 14, 6, h, m, s, hundredths});
  }
  void Ticks(int64_t n) { pc::MachineClock().Advance(n * kTickNs); }
  // Moves the clock to just after the count changes, so that whole ticks
  // from here land on whole counts.
  void SyncToTick() {
    int32_t at = CurrentTicks();
    while (CurrentTicks() == at) pc::MachineClock().Advance(1'000'000);
  }
  std::unique_ptr<CommMachine> machine;
};

TEST_F(TimerTest, TimerAcrossMidnightEndsElevenTicksAfter) {
  Boot(23, 59, 58, 0);
  while (CurrentTicks() != kTicksPerDay - 10) SyncToTick();
  TickTimer t;
  // Started 10 ticks before midnight, the timer expires 10 ticks into the next day. The count
  // itself goes back to 0 in between, so a plain comparison of counts would go wrong.
  TimerStart(t, 20);
  Ticks(10);
  EXPECT_EQ(CurrentTicks(), 0);
  EXPECT_FALSE(TimerDone(t));
  EXPECT_EQ(TimerTicksGone(t), 10);
  Ticks(10);  // 10 after midnight: at the expiry, not past it
  EXPECT_FALSE(TimerDone(t));
  // A timer is done once the count is past its expiry, not at it. Started inside a tick, it
  // therefore still gives its full length.
  Ticks(1);
  EXPECT_TRUE(TimerDone(t));
  EXPECT_EQ(TimerTicksGone(t), 21);
}

TEST_F(TimerTest, LengthIsCutToOneDayAndZeroEndsAtTheNextTick) {
  Boot(12, 0, 0, 0);
  SyncToTick();
  TickTimer day;
  // Two million ticks are more than the 1573040 of a day, so the length is cut.
  TimerStart(day, 2000000);
  EXPECT_EQ(day.Expiry - day.Start, kTicksPerDay);
  TickTimer zero;
  TimerStart(zero, 0);
  EXPECT_FALSE(TimerDone(zero));
  Ticks(1);
  EXPECT_TRUE(TimerDone(zero));
  EXPECT_FALSE(TimerDone(day));
}

TEST_F(TimerTest, SecondsTimersAndWaitTicksFollowTheClock) {
  Boot(8, 30, 0, 0);
  SyncToTick();
  TickTimer t;
  TimerStartSecs(t, 10);
  EXPECT_EQ(t.Expiry - t.Start, 182);
  // 91 ticks are 4.998 seconds, which reads as 5.
  Ticks(91);
  EXPECT_EQ(TimerSecsGone(t), 5);
  // WaitTicks gives up its slice; the fixture's yield hook moves the clock.
  int32_t before = CurrentTicks();
  WaitTicks(3);
  int32_t gone = CurrentTicks() - before;
  EXPECT_GE(gone, 3);
  EXPECT_LE(gone, 4);
  // A wait of zero returns without using up a tick, unlike a timer of length zero.
  WaitTicks(0);
  EXPECT_EQ(CurrentTicks() - before, gone);
}

TEST(WaitMs, WaitsAtLeastTheTimeAsked) {
  CommMachine m({});  // hand-driven clock: the wait runs on the host's
  // The machine's clock stands still unless moved, so it could not show how long the wait took.
  int64_t start = pc::HostNowNs();
  WaitMs(0);
  WaitMs(20);
  EXPECT_GE(pc::HostNowNs() - start, 20'000'000);
}

TEST(CommUtils, WordToHexAndUpperString) {
  struct Case {
    uint16_t w;
    const char* hex;
  };
  for (Case c : {Case{0x00AF, "00AF"}, Case{0, "0000"}, Case{0xFFFF, "FFFF"}, Case{0x1C3B, "1C3B"}})
    EXPECT_EQ(WordToHex(c.w).View(), c.hex);
  Text up;
  // Only a to z are changed. The braces and '`' stay as they are, although FoldCase pairs them
  // with other characters.
  UpperString(up, Text("No carrier {az}@[`"));
  EXPECT_EQ(up.View(), "NO CARRIER {AZ}@[`");
  // Both ends belong to the range: 10 and 20 pass, 9 and 21 do not.
  EXPECT_TRUE(RangeOk(10, 10, 20));
  EXPECT_TRUE(RangeOk(20, 10, 20));
  EXPECT_FALSE(RangeOk(9, 10, 20));
  EXPECT_FALSE(RangeOk(21, 10, 20));
}

TEST(CommUtils, AllocationFailureIsAnAnswer) {
  CommMachine m({});
  std::vector<void*> taken;
  void* p = nullptr;
  while (AllocChecked(p, 60000)) {
    EXPECT_NE(p, nullptr);
    taken.push_back(p);
    // Stops the test after 1000 blocks, about 60 MB, should the allocation keep succeeding.
    ASSERT_LT(taken.size(), 1000u);
  }
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(taken.empty());
  for (void*& q : taken) {
    // The size has to be given again when a block is freed, and the pointer comes back nil.
    FreeChecked(q, 60000);
    EXPECT_EQ(q, nullptr);
  }
  void* nil = nullptr;
  size_t avail = pc::MemAvail();
  // Freeing a nil pointer does nothing, whatever size is named.
  FreeChecked(nil, 100);
  EXPECT_EQ(nil, nullptr);
  EXPECT_EQ(pc::MemAvail(), avail);
  EXPECT_TRUE(AllocChecked(p, 60000));  // the memory came back
  FreeChecked(p, 60000);
}

}  // namespace
}  // namespace kit
