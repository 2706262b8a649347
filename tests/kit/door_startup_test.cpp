#include <gtest/gtest.h>

#include "kit/core/door_startup.h"
#include "kit/core/door_state.h"
#include "pc/machine.h"

namespace kit {
namespace {

class MinutesLeftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static char* no_env[] = {nullptr};
    pc::Boot(0, nullptr, no_env);
    ResetDoorState();
  }
  void TearDown() override { pc::Shutdown(); }
};

TEST_F(MinutesLeftTest, CountsTheMinutesSinceTheStartAcrossMidnight) {
  struct Case {
    uint16_t start_hour, start_minute;
    int16_t allowed;
    uint16_t hour, minute;
    int16_t left;
  } cases[] = {
      {10, 0, 60, 10, 0, 60},   {10, 15, 60, 10, 45, 30},
      {10, 50, 60, 12, 5, -15},  // over the limit: negative
      {23, 50, 30, 0, 10, 10},   // the step from 23 to 0
      {22, 50, 90, 0, 10, 10},   // a longer call across midnight: not 1450
      {20, 0, 300, 1, 0, 0},    {0, 0, 0, 0, 0, 0},
      {0, 0, 0, 13, 37, -817},  // no drop file: minus the minutes since midnight
      {12, 0, 100, 12, 0, 100},
  };
  for (const Case& c : cases) {
    DoorState& d = Door();
    d.StartHour = c.start_hour;
    d.StartMinute = c.start_minute;
    d.MinutesAllowed = c.allowed;
    EXPECT_EQ(MinutesLeftAt(c.hour, c.minute), c.left)
        << c.start_hour << ":" << c.start_minute << " + " << c.allowed << " at " << c.hour << ":"
        << c.minute;
  }
}

}  // namespace
}  // namespace kit
