// The time limit's two-minute warning belongs to the call, not to one wait:
// shown once however many keys are read, even when time added by the sysop
// brings the two minutes round again, and shown anew for the next call.
#include <gtest/gtest.h>

#include <string>

#include "kit/core/door_startup.h"
#include "tests/kit/key_input_fixture.h"

namespace kit {
namespace {

using keytest::kMs;
using keytest::kSecond;
using keytest::RemoteCall;

const char kTwoMinuteWarning[] =
    "\033[1A\a\aWarning: Less then 2 minutes remaining for this call.\033[1B\033[53D";

size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

class TwoMinuteWarningTest : public RemoteCall {
 protected:
  void SetUp() override {
    RemoteCall::SetUp();
    step_ns_ = 100 * kMs;
    DoorState& d = Door();
    d.TimeLimitOn = 1;
    d.StartHour = 12;
    d.StartMinute = 0;
    d.MinutesAllowed = 3;  // two minutes left from 12:01
    d.InactivityWarning = 60000;
    d.InactivityTimeout = 60000;
  }
  size_t Warnings() { return Count(Received(), kTwoMinuteWarning); }
};

TEST_F(TwoMinuteWarningTest, ShownOnceAcrossTheKeysOfACall) {
  SendAt(65 * kSecond, "a");
  SendAt(70 * kSecond, "b");
  SendAt(75 * kSecond, "c");
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(Warnings(), 1u) << "shown in the wait that reached the two minutes";
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_EQ(GetKey(), 'c');
  EXPECT_EQ(Warnings(), 1u) << Received();
}

TEST_F(TwoMinuteWarningTest, AddedTimeDoesNotBringItBackButTheNextCallDoes) {
  SendAt(65 * kSecond, "a");
  EXPECT_EQ(GetKey(), 'a');
  ASSERT_EQ(Warnings(), 1u);
  // The sysop adds a minute: at 12:02 two minutes are left once more.
  Door().MinutesAllowed = 4;
  SendAt(130 * kSecond, "b");
  EXPECT_EQ(GetKey(), 'b');
  ASSERT_EQ(MinutesLeft(), 2);
  EXPECT_EQ(Warnings(), 1u) << Received();

  KeyInputStartup();  // the next call
  SendAt(135 * kSecond, "c");
  EXPECT_EQ(GetKey(), 'c');
  EXPECT_EQ(Warnings(), 2u) << Received();
}

}  // namespace
}  // namespace kit
