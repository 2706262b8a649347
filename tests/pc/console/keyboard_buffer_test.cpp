#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/console/keyboard.h"
#include "pc/console/terminal.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
#include "pc/machine.h"

namespace pc {
namespace {

char kConsoleNone[] = "DOORPC_CONSOLE=none";
char* kEnv[] = {kConsoleNone, nullptr};

// A booted machine whose keyboard reads a pipe the test types into.
class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(keys_), 0);
    null_ = open("/dev/null", O_WRONLY);
    SetTerminalFds(keys_[0], null_);
    Boot(0, nullptr, kEnv);
  }
  // The machine shuts down while its descriptors are still open. Hook and clock are reset even for
  // tests that left them alone.
  void TearDown() override {
    Shutdown();
    SetYieldHook(nullptr);
    MachineClock().SetHostTime();
    SetTerminalFds(STDIN_FILENO, STDOUT_FILENO);
    close(keys_[0]);
    // A test that closed the write end itself has set it to -1, so it is not closed twice.
    if (keys_[1] >= 0) close(keys_[1]);
    close(null_);
  }

  void Type(const std::string& bytes) {
    ASSERT_EQ(write(keys_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Pumps until `count` keys are in the ring (or a generous while passes).
  void PumpUntil(int count) {
    // Gives up after 200 rounds, so a key that never comes fails the caller's check instead of
    // hanging the test.
    for (int i = 0; i < 200 && KeyboardBufferCount() < count; ++i) Pump(20'000'000);
  }
  static uint16_t Int16(uint8_t ah, bool* zero = nullptr) {
    Registers r;
    r.SetAH(ah);
    Intr(0x16, r);
    if (zero) *zero = r.Zero();
    return r.AX;
  }
  // Keeps the Shift, Ctrl and Alt bits and drops the lock states, such as 0x20 for Num Lock.
  static uint8_t Modifiers() { return BdaByte(bda::kShiftFlags) & 0x0F; }

  int keys_[2] = {-1, -1};
  int null_ = -1;
};

// The ring is 16 words, from 0x1E up to 0x3D, and one slot stays free so that head equal to tail
// can only mean empty. Fifteen keys take the tail to 0x1E + 15 * 2 = 0x3C.
TEST_F(KeyboardTest, RingHoldsFifteenKeysAndWraps) {
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(KeyboardBufferPut(uint16_t(0x1E61 + i)));
  EXPECT_FALSE(KeyboardBufferPut(0x3062));  // full: the key is lost
  EXPECT_EQ(KeyboardBufferCount(), 15);
  EXPECT_EQ(BdaWord(bda::kKbdHead), 0x1E);
  EXPECT_EQ(BdaWord(bda::kKbdTail), 0x3C);
  EXPECT_EQ(BdaWord(0x1E), 0x1E61);  // words sit in the data area itself
  EXPECT_EQ(BdaWord(0x3A), 0x1E61 + 14);

  EXPECT_EQ(Int16(0x00), 0x1E61);
  EXPECT_EQ(BdaWord(bda::kKbdHead), 0x20);
  // The read freed one slot. The new key takes the last word, 0x3C, and the tail goes round to
  // 0x1E; one more step would meet the head at 0x20, so the ring is full again.
  EXPECT_TRUE(KeyboardBufferPut(0x2E63));
  EXPECT_EQ(BdaWord(bda::kKbdTail), 0x1E);  // wrapped to the start
  EXPECT_EQ(BdaWord(0x3C), 0x2E63);
  EXPECT_FALSE(KeyboardBufferPut(0x2F64));

  for (int i = 1; i < 15; ++i) EXPECT_EQ(Int16(0x10), 0x1E61 + i);
  EXPECT_EQ(Int16(0x00), 0x2E63);
  EXPECT_EQ(KeyboardBufferCount(), 0);
  EXPECT_EQ(BdaWord(bda::kKbdHead), BdaWord(bda::kKbdTail));
}

TEST_F(KeyboardTest, PointersLeftOutsideTheRingCountAsFlushed) {
  // In turn: head outside, tail outside, both odd, both just past the last word.
  const uint16_t bad[][2] = {{0x1234, 0x1E}, {0x1E, 0x0000}, {0x21, 0x21}, {0x3E, 0x3E}};
  for (const auto& p : bad) {
    SetBdaWord(bda::kKbdHead, p[0]);
    SetBdaWord(bda::kKbdTail, p[1]);
    uint16_t beyond = BdaWord(0x3E);
    EXPECT_TRUE(KeyboardBufferPut(0x3062));
    EXPECT_EQ(BdaWord(0x3E), beyond);  // nothing written past the ring
    EXPECT_EQ(BdaWord(bda::kKbdHead), 0x1E);
    EXPECT_EQ(BdaWord(bda::kKbdTail), 0x20);
    EXPECT_EQ(Int16(0x00), 0x3062);
  }
}

TEST_F(KeyboardTest, PeekLeavesTheKeyAndReportsEmptyThroughZf) {
  for (uint8_t ah : {uint8_t(0x01), uint8_t(0x11)}) {
    bool zero = false;
    Int16(ah, &zero);
    EXPECT_TRUE(zero);
    KeyboardBufferPut(0x3B00);
    EXPECT_EQ(Int16(ah, &zero), 0x3B00);
    EXPECT_FALSE(zero);
    EXPECT_EQ(KeyboardBufferCount(), 1);
    // Taking the key leaves the ring empty, as the next function's pass needs it.
    EXPECT_EQ(Int16(0x00), 0x3B00);
  }
}

TEST_F(KeyboardTest, StoreKeyFunctionAnswersFull) {
  for (int i = 0; i < 15; ++i) {
    Registers r;
    r.SetAH(0x05);
    r.CX = uint16_t(0x0231 + i);
    Intr(0x16, r);
    EXPECT_EQ(r.AL(), 0);
  }
  Registers r;
  r.SetAH(0x05);
  r.CX = 0x1C0D;
  Intr(0x16, r);
  EXPECT_EQ(r.AL(), 1);
}

int g_yields = 0;
void PutKeyOnThirdYield() {
  // The exact comparison stores one key however often the hook runs.
  if (++g_yields == 3) KeyboardBufferPut(0x011B);
}

TEST_F(KeyboardTest, ReadYieldsUntilAKeyComes) {
  LocalTime t;
  MachineClock().SetManual(t);
  g_yields = 0;
  SetYieldHook(PutKeyOnThirdYield);
  EXPECT_EQ(Int16(0x00), 0x011B);
  EXPECT_EQ(g_yields, 3);
}

TEST_F(KeyboardTest, ShiftFlagsFollowTheKeyUntilTheBufferIsFoundEmpty) {
  SetBdaByte(bda::kShiftFlags, 0x20);  // Num Lock on: left alone
  KeyboardBufferPut(0x4800, 0x02);     // Shift-Up
  bool zero;
  Int16(0x01, &zero);
  // Num Lock 0x20 plus the head key's Shift 0x02.
  EXPECT_EQ(Int16(0x02) & 0xFF, 0x22);
  KeyboardBufferPut(0x2D00, 0x08);  // Alt-X
  EXPECT_EQ(Int16(0x00), 0x4800);
  EXPECT_EQ(Modifiers(), 0x02);  // still held while the program looks at the key
  KeyboardBufferPut(0x1E61, 0);  // a key coming in meanwhile changes nothing
  EXPECT_EQ(Modifiers(), 0x02);
  Int16(0x01, &zero);
  EXPECT_EQ(Modifiers(), 0x08);  // the next key is at the head
  EXPECT_EQ(Int16(0x00), 0x2D00);
  Registers r;
  r.SetAH(0x12);
  Intr(0x16, r);
  EXPECT_EQ(r.AL(), 0x28);
  EXPECT_EQ(r.AH() & 0x03, 0x02);  // left Alt
  EXPECT_EQ(Int16(0x00), 0x1E61);
  EXPECT_EQ(Modifiers(), 0);
  Int16(0x01, &zero);
  EXPECT_TRUE(zero);
  EXPECT_EQ(Modifiers(), 0);  // released
  EXPECT_EQ(BdaByte(bda::kShiftFlags), 0x20);
}

TEST_F(KeyboardTest, TypedSequencesArriveAsKeysWithTheirModifiers) {
  Type("\x1b[1;2Ax\x1b[21~");
  PumpUntil(3);
  uint16_t words[16];
  ASSERT_EQ(KeyboardBufferPeekAll(words, 16), 3);
  EXPECT_EQ(words[0], 0x4800);
  EXPECT_EQ(words[1], 0x2D78);
  EXPECT_EQ(words[2], 0x4400);
  EXPECT_EQ(Int16(0x00), 0x4800);
  EXPECT_EQ(Modifiers(), 0x02);
  EXPECT_EQ(Int16(0x00), 0x2D78);
  EXPECT_EQ(Modifiers(), 0);
}

TEST_F(KeyboardTest, LoneEscIsTheEscKeyOnceTheWaitIsOver) {
  Type("\x1b");
  PumpUntil(1);
  EXPECT_EQ(Int16(0x00), 0x011B);
}

TEST_F(KeyboardTest, TypeAheadBeyondTheRingWaitsInsteadOfBeingLost) {
  std::string typed = "abcdefghijklmnopqrstuvwxyz";
  Type(typed);
  PumpUntil(15);
  EXPECT_EQ(KeyboardBufferCount(), 15);
  std::string read;
  // Fifteen letters are in the ring and eleven wait outside; each read makes room for the next.
  for (size_t i = 0; i < typed.size(); ++i) read.push_back(char(Int16(0x00) & 0xFF));
  EXPECT_EQ(read, typed);
}

// The keys of one read come one at a time; the next is handed over when the
// program looks at an empty ring, and counts as input come: a yield right
// after the look returns at once instead of sleeping until the next event.
TEST_F(KeyboardTest, KeysOfOneReadComeOneAtATimeAsTheProgramLooks) {
  Type("ab");
  PumpUntil(1);
  Yield();  // spends the news of the read
  EXPECT_EQ(KeyboardBufferCount(), 1);
  EXPECT_EQ(Int16(0x00) & 0xFF, 'a');
  bool zero = true;
  EXPECT_EQ(Int16(0x01, &zero) & 0xFF, 'b');
  EXPECT_FALSE(zero);
  int64_t before = HostNowNs();
  WakeBy(before + 10'000'000'000);
  Yield();
  EXPECT_LT(HostNowNs() - before, 5'000'000'000) << "the yield slept past the key";
  EXPECT_EQ(Int16(0x00) & 0xFF, 'b');
  EXPECT_EQ(KeyboardBufferCount(), 0);
}

TEST_F(KeyboardTest, KeysWaitWhileInterruptsAreOff) {
  {
    InterruptsOff cli;
    Type("q");
    for (int i = 0; i < 5; ++i) Pump(20'000'000);
    EXPECT_EQ(KeyboardBufferCount(), 0);
  }
  PumpUntil(1);
  EXPECT_EQ(Int16(0x00), 0x1071);
}

TEST_F(KeyboardTest, EndOfInputLeavesTheKeyboardSilentWithoutSpinning) {
  Type("z");
  close(keys_[1]);
  keys_[1] = -1;
  PumpUntil(1);
  EXPECT_EQ(Int16(0x00), 0x2C7A);
  // With the clock held by hand nothing else is due: a pump that still polled
  // the finished input would return at once.
  LocalTime t;
  MachineClock().SetManual(t);
  Pump(0);  // sees the end of the input
  int64_t before = HostNowNs();
  Pump(300'000'000);
  // Nearly the whole 300 ms must pass, with 50 ms of slack.
  EXPECT_GE(HostNowNs() - before, 250'000'000);
  EXPECT_EQ(KeyboardBufferCount(), 0);
}

}  // namespace
}  // namespace pc
