/*
 * Programs the PC speaker through ports 42h, 43h and 61h, as DOS software does, and checks the
 * frequency, the on/off state and the bells that stand in for tones on a terminal. Bells are
 * checked twice, by the machine's own count and by the BEL characters arriving at a
 * pseudo-terminal. The clock is set by hand in the fixture, so the spacing of bells doesn't depend
 * on how fast the test runs.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pc/console/speaker.h"
#include "pc/console/terminal.h"
#include "pc/core/clock.h"
#include "pc/core/io_bus.h"
#include "pc/machine.h"
#include "tests/pc/console/terminal_pty.h"

namespace pc {
namespace {

char kConsoleTty[] = "DOORPC_CONSOLE=tty";
char* kEnv[] = {kConsoleTty, nullptr};

class SpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    SetTerminalFds(pty_.slave(), pty_.slave());
    Boot(0, nullptr, kEnv);
    // With a manual clock two tones can fall at the very same instant, and Advance alone decides
    // when the next bell is due.
    LocalTime t;
    MachineClock().SetManual(t);
  }
  void TearDown() override {
    // The machine goes down while the pseudo-terminal is still open, since pty_ is destroyed only
    // after TearDown; then the standard descriptors and host time return for later tests.
    Shutdown();
    SetTerminalFds(STDIN_FILENO, STDOUT_FILENO);
    MachineClock().SetHostTime();
  }
  static void Tone(uint16_t divisor) {
    PortOut(0x43, 0xB6);  // channel 2, low then high byte, square wave
    PortOut(0x42, uint8_t(divisor));
    PortOut(0x42, uint8_t(divisor >> 8));
  }
  // Replaces the two low bits, timer gate and speaker data, and writes the other six back as read.
  static void Gates(uint8_t bits) { PortOut(0x61, uint8_t((PortIn(0x61) & 0xFC) | bits)); }
  int BellsReceived() {
    std::string out = pty_.Drain(300);
    return int(std::count(out.begin(), out.end(), '\a'));
  }

  testing::Pty pty_{25, 80};
};

TEST_F(SpeakerTest, DivisorGivesTheFrequencyAndBothGatesTheTone) {
  struct Case {
    uint16_t divisor;
    // The quotient is rounded down: 1193182 / 596 is 2001.98 and gives 2001. Divisor 0 counts as
    // 65536, hence 18 Hz.
    uint32_t hz;
  } cases[] = {{1193, 1000}, {596, 2001}, {298, 4003}, {0, 18}, {1, 1193182}};
  for (const Case& c : cases) {
    Tone(c.divisor);
    EXPECT_EQ(SpeakerFrequency(), c.hz) << c.divisor;
  }
  struct Gate {
    uint8_t bits;
    bool on;
  } gates[] = {{0x00, false}, {0x01, false}, {0x02, false}, {0x03, true}};
  for (const Gate& g : gates) {
    Gates(g.bits);
    EXPECT_EQ(SpeakerOn(), g.on) << int(g.bits);
  }
  Gates(0);
}

TEST_F(SpeakerTest, DivisorReadsBackAndPort61KeepsItsBits) {
  Tone(0x1234);
  // After the control word the bytes are read low first, then high, and the divisor loaded before
  // it is still there.
  PortOut(0x43, 0xB6);
  EXPECT_EQ(PortIn(0x42), 0x34);
  EXPECT_EQ(PortIn(0x42), 0x12);
  PortOut(0x61, 0x0C);
  uint8_t a = PortIn(0x61), b = PortIn(0x61);
  EXPECT_EQ(a & 0x0F, 0x0C);
  EXPECT_NE(a & 0x10, b & 0x10);  // the refresh bit moves, so delay loops on it end
  // Programming channel 0 leaves channel 2 alone.
  PortOut(0x43, 0x36);
  // Only the low byte is sent, so channel 0 is left halfway through its load while channel 2 is
  // checked.
  PortOut(0x40, 0x00);
  EXPECT_EQ(SpeakerFrequency(), kPitHz / 0x1234);
}

TEST_F(SpeakerTest, ToneTurningOnRingsTheBellAtMostEveryTenthOfASecond) {
  Tone(1193);
  Gates(3);
  EXPECT_EQ(SpeakerBells(), 1);
  Gates(0);
  Gates(3);  // the same instant: no second bell
  Gates(3);  // still on: not a new tone
  EXPECT_EQ(SpeakerBells(), 1);
  Gates(0);
  // Exactly one interval later is already enough for a new bell.
  MachineClock().Advance(kBellIntervalNs);
  Gates(3);
  EXPECT_EQ(SpeakerBells(), 2);
  Gates(0);
  // Three tones were started, but the second came too early, so two BELs reach the terminal.
  EXPECT_EQ(BellsReceived(), 2);
}

char kConsoleNone[] = "DOORPC_CONSOLE=none";
char* kHeadless[] = {kConsoleNone, nullptr};

TEST(SpeakerHeadlessTest, KeepsTheToneButRingsNothing) {
  SetTerminalFds(STDIN_FILENO, STDOUT_FILENO);
  Boot(0, nullptr, kHeadless);
  PortOut(0x43, 0xB6);
  // Low byte A9h, then high byte 04h: divisor 04A9h, which is 1193, or about 1000 Hz.
  PortOut(0x42, 0xA9);
  PortOut(0x42, 0x04);
  PortOut(0x61, 0x03);
  EXPECT_TRUE(SpeakerOn());
  EXPECT_EQ(SpeakerFrequency(), kPitHz / 0x04A9);
  EXPECT_EQ(SpeakerBells(), 0);
  Shutdown();
}

}  // namespace
}  // namespace pc
