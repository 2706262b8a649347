// Keys from the caller: cursor sequences folded into the kit's key codes,
// the ESC follow-up wait on the machine's clock, read errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/console/keyboard.h"
#include "tests/kit/key_input_fixture.h"

namespace kit {
namespace {

using keytest::kMs;
using keytest::RemoteCall;

using Keys = std::vector<uint8_t>;

class RemoteKeyTest : public RemoteCall {
 protected:
  Keys GetKeys(size_t n) {
    Keys keys;
    for (size_t i = 0; i < n; ++i) keys.push_back(GetKey());
    return keys;
  }
};

struct SequenceCase {
  const char* bytes;
  Keys keys;
};

TEST_F(RemoteKeyTest, CursorSequencesBecomeKeyCodes) {
  const SequenceCase cases[] = {
      {"\033[A", {key::kUp}},
      {"\033[B", {key::kDown}},
      {"\033[C", {key::kRight}},
      {"\033[D", {key::kLeft}},
      {"\033[H", {key::kHome}},
      {"\033[K", {key::kEnd}},
      {"\033[k", {key::kEnd}},  // the letter is compared in upper case
      {"\033[a", {key::kUp}},
      {"\033[Z", {'Z'}},  // unknown: the letter alone
      {"\033[1~", {'1', '~'}},
      {"\033x", {'x'}},  // no "[": the ESC is dropped
      {"a\033[Bb", {'a', key::kDown, 'b'}},
      {"\033\033[A", {key::kEsc, '[', 'A'}},  // the second ESC is the follow-up
      {"\xBB", {0xBB}},                       // the code of F1, but from the caller
  };
  for (const auto& c : cases) {
    SendAt(0, c.bytes);
    EXPECT_EQ(GetKeys(c.keys.size()), c.keys) << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(Door().KeyFromCaller, 1);
  }
}

TEST_F(RemoteKeyTest, ALoneEscIsReturnedAfterTheFollowUpWait) {
  SendAt(0, "\033");
  EXPECT_EQ(GetKey(), key::kEsc);
  // The wait lasts the time the polls took on the kit's PCs, not the
  // microseconds they take here, and not much more.
  EXPECT_GE(Elapsed(), 25 * kMs);
  EXPECT_LE(Elapsed(), 40 * kMs);
}

TEST_F(RemoteKeyTest, OnTheHostClockTheFollowUpWaitLastsAsLong) {
  pc::SetYieldHook(nullptr);
  pc::MachineClock().SetHostTime();
  pc::UpdateBiosTicks();  // the tick count leaves the hand-driven day
  int64_t start = pc::MachineClock().NowNs();
  peer_->Send("\033");
  EXPECT_EQ(GetKey(), key::kEsc);
  int64_t took = pc::MachineClock().NowNs() - start;
  EXPECT_GE(took, 25 * kMs);
  EXPECT_LT(took, 2000 * kMs);  // generous: only a wait without end would fail
}

struct GapCase {
  int64_t gap_ms;
  Keys keys;
};

TEST_F(RemoteKeyTest, ASequenceFromAPacedLineIsStillOneKey) {
  const GapCase cases[] = {
      {5, {key::kUp}},
      {20, {key::kUp}},
      {45, {key::kEsc, '[', 'A'}},
  };
  for (const auto& c : cases) {
    int64_t t = Elapsed();
    SendAt(t, "\033");
    SendAt(t + c.gap_ms * kMs, "[");
    SendAt(t + (c.gap_ms + 20) * kMs, "A");
    EXPECT_EQ(GetKeys(c.keys.size()), c.keys) << c.gap_ms << " ms";
  }
}

TEST_F(RemoteKeyTest, ALocalKeyComesBeforeTheCallersAndEmptiesTheTypeAhead) {
  SendAt(0, "q");
  while (InputCount(Door().Port) < 1 && yields_ < 1000) ReleaseTimeSlice();
  ASSERT_TRUE(pc::KeyboardBufferPut(0x1E61));  // 'a'
  ASSERT_TRUE(pc::KeyboardBufferPut(0x3062));  // 'b'
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(Door().KeyFromCaller, 0);
  EXPECT_EQ(pc::KeyboardBufferCount(), 0);
  EXPECT_EQ(GetKey(), 'q');
  EXPECT_EQ(Door().KeyFromCaller, 1);
}

TEST_F(RemoteKeyTest, AReadErrorDiscardsTheGarbledInput) {
  peer_->SendWithErrors('x', pc::RxChar::kParityError);
  peer_->Send("yz");
  // Let all three reach the port's ring before the read.
  while (InputCount(Door().Port) < 3 && yields_ < 1000) ReleaseTimeSlice();
  ASSERT_EQ(InputCount(Door().Port), 3);
  GetKey();
  EXPECT_EQ(InputCount(Door().Port), 0);
  SendAt(Elapsed(), "w");
  EXPECT_EQ(GetKey(), 'w');
}

}  // namespace
}  // namespace kit
