// The sysop's hot keys as the door's key read meets them: each key of the
// table with and without Shift, what it changes in the caller's record, what
// the drop file then gets back, and what the bar shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kit/core/board_files.h"
#include "kit/core/door_startup.h"
#include "pc/console/console.h"
#include "pc/console/speaker.h"
#include "tests/kit/hot_key_fixture.h"
#include "tests/kit/screen_cells.h"

namespace kit {
namespace {

using namespace keytest;
using namespace screen;

class HotKeyTest : public SysopAtTheKeyboard {
 protected:
  // The key, then 'x': the door's read answers 'x' when the key was taken
  // as a hot key, else the key itself.
  uint8_t PressAndRead(uint8_t ascii, uint8_t scan_code, uint8_t shift) {
    Type(ascii, scan_code, shift);
    TypeChar('x');
    return GetKey();
  }
};

// The caller's record before a key: all cases start from level 10, 45
// minutes, neither mark, unless they say otherwise.
struct Before {
  uint16_t level = 10;
  int16_t minutes = 45;
  bool vip = false, kill = false;
  uint8_t page = 2;  // the bar page on screen
};

struct TableCase {
  const char* name;
  uint8_t scan;
  uint8_t shift;
  Before before;
  uint8_t returned;  // what the door reads: 'x' when the key was a hot key
  uint16_t level;
  int16_t minutes;
  bool vip;
  // What the bar shows after it; column 0 when the bar is left as it was.
  int column = 0, row = 0;
  std::string text = "";
  uint8_t attr = 0;
};

constexpr uint8_t kTaken = 'x';
constexpr uint8_t kValue = kBright;  // a value in the highlight colour
constexpr uint8_t kVipMark = 0xFA;   // blinking light green on grey
constexpr uint16_t kDefaultLevel = 10;

TEST_F(HotKeyTest, TheKeyTable) {
  // clang-format off
  const TableCase cases[] = {
      // Security level, five at a time, kept within 0..255.
      {"Shift-PgUp", scan::kPgUp, kShift, {}, kTaken, 15, 45, false, 7, 1, " 15", kValue},
      {"Shift-PgUp at 253", scan::kPgUp, kShift, {.level = 253}, kTaken, 255, 45, false, 7, 1, "255", kValue},
      {"Shift-PgUp at 300", scan::kPgUp, kShift, {.level = 300}, kTaken, 255, 45, false, 7, 1, "255", kValue},
      {"Shift-PgDn", scan::kPgDn, kShift, {}, kTaken, 5, 45, false, 7, 1, "  5", kValue},
      {"Shift-PgDn at 5", scan::kPgDn, kShift, {.level = 5}, kTaken, 0, 45, false, 7, 1, "  0", kValue},
      {"Shift-PgDn at 3", scan::kPgDn, kShift, {.level = 3}, kTaken, 0, 45, false, 7, 1, "  0", kValue},
      {"Shift-PgDn at 300", scan::kPgDn, kShift, {.level = 300}, kTaken, 0, 45, false, 7, 1, "  0", kValue},
      {"Shift-PgUp on page 1", scan::kPgUp, kShift, {.page = 1}, kTaken, 15, 45, false},
      // Minutes, one or five at a time, kept within 0..999 when they start there.
      {"Shift-Up", scan::kUp, kShift, {}, kTaken, 10, 46, false, 7, 2, " 46", kValue},
      {"Shift-Up at 999", scan::kUp, kShift, {.minutes = 999}, kTaken, 10, 999, false, 7, 2, "999", kValue},
      {"Shift-Down", scan::kDown, kShift, {}, kTaken, 10, 44, false, 7, 2, " 44", kValue},
      {"Shift-Down at 0", scan::kDown, kShift, {.minutes = 0}, kTaken, 10, 0, false, 7, 2, "  0", kValue},
      {"Shift-Right", scan::kRight, kShift, {}, kTaken, 10, 50, false, 7, 2, " 50", kValue},
      {"Shift-Right at 997", scan::kRight, kShift, {.minutes = 997}, kTaken, 10, 999, false, 7, 2, "999", kValue},
      {"Shift-Left", scan::kLeft, kShift, {}, kTaken, 10, 40, false, 7, 2, " 40", kValue},
      {"Shift-Left at 3", scan::kLeft, kShift, {.minutes = 3}, kTaken, 10, 0, false, 7, 2, "  0", kValue},
      // A drop file may give more than 999: down from there, up only to 999.
      {"Shift-Down at 1500", scan::kDown, kShift, {.minutes = 1500}, kTaken, 10, 1499, false, 7, 2, "1499", kValue},
      {"Shift-Left at 1500", scan::kLeft, kShift, {.minutes = 1500}, kTaken, 10, 1495, false, 7, 2, "1495", kValue},
      {"Shift-Up at 1500", scan::kUp, kShift, {.minutes = 1500}, kTaken, 10, 999, false, 7, 2, "999", kValue},
      {"Shift-Right at 1500", scan::kRight, kShift, {.minutes = 1500}, kTaken, 10, 999, false, 7, 2, "999", kValue},
      {"Shift-Up on page 5", scan::kUp, kShift, {.page = 5}, kTaken, 10, 46, false},
      // The VIP mark.
      {"Shift-Ins", scan::kIns, kShift, {.page = 1}, kTaken, 10, 45, true, 78, 1, "\x04", kVipMark},
      {"Shift-Ins when VIP", scan::kIns, kShift, {.vip = true, .page = 1}, kTaken, 10, 45, false, 78, 1, " ", kPlain},
      {"Shift-Ins on page 2", scan::kIns, kShift, {}, kTaken, 10, 45, true},
      // Without Shift the same keys are the door's.
      {"PgUp", scan::kPgUp, 0, {}, key::kPgUp, 10, 45, false},
      {"PgDn", scan::kPgDn, 0, {}, key::kPgDn, 10, 45, false},
      {"Up", scan::kUp, 0, {}, key::kUp, 10, 45, false},
      {"Down", scan::kDown, 0, {}, key::kDown, 10, 45, false},
      {"Right", scan::kRight, 0, {}, key::kRight, 10, 45, false},
      {"Left", scan::kLeft, 0, {}, key::kLeft, 10, 45, false},
      {"Ins", scan::kIns, 0, {.page = 1}, key::kIns, 10, 45, false},
      {"Del", scan::kDel, 0, {}, key::kDel, 10, 45, false},
      {"Home", scan::kHome, 0, {}, key::kHome, 10, 45, false},
      {"End", scan::kEnd, 0, {}, key::kEnd, 10, 45, false},
      {"Ctrl-PgUp", scan::kPgUp, pc::shift_flag::kCtrl, {}, key::kPgUp, 10, 45, false},
      // Keys that are nobody's hot key.
      {"Alt-Z", scan::kAltZ, kAlt, {}, key::kAltZ, 10, 45, false},
      {"Shift-F1", scan::kShiftF1, kShift, {}, 0xD4, 10, 45, false},
      // Alt-J, the shell, has its own tests (dos_shell_test.cpp).
  };
  // clang-format on
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    DoorState& d = Door();
    d.MinutesAllowed = c.before.minutes;
    pcedoor::SecurityLevel.Set(c.before.level);
    pcedoor::Vip.Set(c.before.vip);
    ShowBarPage(c.before.page);
    std::vector<Cell> row1 = Row(1), row2 = Row(2);
    std::string sent_before = Received();

    EXPECT_EQ(PressAndRead(0, c.scan, c.shift), c.returned);

    EXPECT_EQ(pcedoor::SecurityLevel.Get(), c.level);
    EXPECT_EQ(d.MinutesAllowed, c.minutes);
    EXPECT_EQ(MinutesLeft(), c.minutes);
    EXPECT_EQ(pcedoor::Vip.Get(), c.vip);
    EXPECT_EQ(Sent(), sent_before) << "nothing goes to the caller";
    for (size_t i = 0; i < c.text.size(); ++i)
      (c.row == 1 ? row1 : row2)[size_t(c.column) - 1 + i] = Cell{c.text[i], c.attr};
    EXPECT_EQ(Row(1), row1);
    EXPECT_EQ(Row(2), row2);
    EXPECT_EQ(d.BarPage, c.before.page);

    // What the board gets back at the end of the call.
    d.TimeLimitOn = 1;
    ASSERT_TRUE(WriteDropFileBack(MinutesLeft()));
    d.TimeLimitOn = 0;
    std::string drop = GetFile("PCEDOOR.DA0");
    ASSERT_EQ(drop.size(), kPceDoorSize);
    const uint8_t* image = reinterpret_cast<const uint8_t*>(drop.data());
    EXPECT_EQ(pcedoor::SecurityLevel.Get(image), c.level);
    EXPECT_EQ(pcedoor::MinutesLeftField.Get(image), c.minutes);
    EXPECT_EQ(pcedoor::Vip.Get(image), c.vip);
  }
}

TEST_F(HotKeyTest, FunctionKeysPageTheBar) {
  for (uint8_t n = 1; n <= 9; ++n) {
    SCOPED_TRACE(int(n));
    EXPECT_EQ(PressAndRead(0, uint8_t(scan::kF1 + n - 1), 0), kTaken);
    EXPECT_EQ(Door().BarPage, n);
    EXPECT_EQ(Door().BarShown, 1);
    EXPECT_EQ(WindowNow(), "1,3,80,25");
  }
  EXPECT_EQ(PressAndRead(0, scan::kF10, 0), kTaken);
  EXPECT_EQ(Door().BarShown, 0);
  EXPECT_EQ(Door().BarPage, 9);
  EXPECT_EQ(WindowNow(), "1,1,80,25");
  EXPECT_EQ(RowText(1), std::string(80, ' '));
  // With Shift an F key is another key: the door's.
  EXPECT_EQ(PressAndRead(0, scan::kShiftF1, kShift), 0xD4);
  EXPECT_EQ(Door().BarShown, 0);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(HotKeyTest, ShiftHomeRingsTheCallersBell) {
  EXPECT_EQ(PressAndRead(0, scan::kHome, kShift), kTaken);
  EXPECT_EQ(Sent(), "\a");
  EXPECT_EQ(PressAndRead(0, scan::kHome, 0), key::kHome);
  EXPECT_EQ(Sent(), "\a");
}

TEST_F(HotKeyTest, ShiftEndTogglesTheScreenLines) {
  ShowBarPage(4);
  EXPECT_EQ(PressAndRead(0, scan::kEnd, kShift), kTaken);
  EXPECT_EQ(pc::console::ScreenRows(), 50);
  EXPECT_EQ(Door().TallScreen, 1);
  EXPECT_EQ(WindowNow(), "1,3,80,50");
  EXPECT_EQ(RowText(1).substr(0, 14), " Baud rate  [ ");
  EXPECT_EQ(PressAndRead(0, scan::kEnd, kShift), kTaken);
  EXPECT_EQ(pc::console::ScreenRows(), 25);
  EXPECT_EQ(PressAndRead(0, scan::kEnd, 0), key::kEnd);
  EXPECT_EQ(pc::console::ScreenRows(), 25);
}

TEST_F(HotKeyTest, AltSClearsBothScreens) {
  ShowBarPage(5);
  pc::console::Write("the door's text");
  std::vector<Cell> bar = Row(1);
  EXPECT_EQ(PressAndRead(0, scan::kAltS, kAlt), kTaken);
  EXPECT_EQ(Sent(), "\033[2J\033[H");
  EXPECT_EQ(RowText(3), std::string(80, ' '));
  EXPECT_EQ(Row(1), bar);
}

TEST_F(HotKeyTest, AltGSendsEightToTwentyTwoCharactersOfNoise) {
  std::set<std::string> bursts;
  for (int i = 0; i < 40; ++i) {
    size_t before = Received().size();
    ASSERT_EQ(PressAndRead(0, scan::kAltG, kAlt), kTaken);
    std::string noise = Sent().substr(before);
    EXPECT_GE(noise.size(), 8u);
    EXPECT_LE(noise.size(), 22u);
    for (char c : noise) {
      EXPECT_GE(uint8_t(c), 33);
      EXPECT_LE(uint8_t(c), 254);
    }
    bursts.insert(noise);
  }
  EXPECT_GT(bursts.size(), 30u) << "the noise is random";
}

// Keys from the caller reach the door whatever their bytes, with the sysop's
// handler in place: the codes of F1, Alt-Q, Alt-H and Alt-L included.
TEST_F(HotKeyTest, KeysFromTheCallerAreNeverHotKeys) {
  ShowBarPage(2);
  // One byte at a time, as a caller types.
  for (int c = 1; c < 256; ++c) {
    if (c == 0x1B) continue;  // starts a sequence
    SendAt(Elapsed(), std::string(1, char(c)));
    EXPECT_EQ(GetKey(), c);
  }
  // Cursor sequences are the codes of the Shift keys.
  SendAt(Elapsed(), "\033[A\033[D");
  EXPECT_EQ(GetKey(), key::kUp);
  EXPECT_EQ(GetKey(), key::kLeft);
  EXPECT_EQ(pcedoor::SecurityLevel.Get(), kDefaultLevel);
  EXPECT_EQ(Door().MinutesAllowed, 45);
  EXPECT_EQ(Door().BarPage, 2);
  EXPECT_EQ(Door().BarShown, 1);
  EXPECT_EQ(peer_->HangUps(), 0);
}

// The speaker's sounds, on a machine clock that runs fast so the sweeps take
// milliseconds.
class SpeakerSounds : public HotKeyTest {
 protected:
  void SetUp() override {
    HotKeyTest::SetUp();
    RunClockFast(kSpeed);
  }
  static constexpr double kSpeed = 50;
};

struct SweepCase {
  bool kill_before;
  uint32_t last_hz;  // the sweep's last tone: 2000 Hz falling, 4000 Hz rising
  std::string mark;
  uint8_t attr;
};

TEST_F(SpeakerSounds, ShiftDelTogglesTheKillMarkWithASweep) {
  const SweepCase cases[] = {{false, 2001, "\x04", 0xFC}, {true, 4003, " ", kPlain}};
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.kill_before ? "clearing" : "setting");
    pcedoor::KillUser.Set(c.kill_before);
    ShowBarPage(2);
    std::vector<Cell> row2 = Row(2);
    int64_t start = pc::HostNowNs();
    EXPECT_EQ(PressAndRead(0, scan::kDel, kShift), kTaken);
    // 2001 tones of a millisecond each.
    EXPECT_GE(pc::HostNowNs() - start, int64_t(2001 * kMs / kSpeed));
    EXPECT_EQ(pc::SpeakerFrequency(), c.last_hz);
    EXPECT_FALSE(pc::SpeakerOn());
    EXPECT_EQ(pcedoor::KillUser.Get(), !c.kill_before);
    row2[61] = Cell{c.mark[0], c.attr};
    EXPECT_EQ(Row(2), row2);
    ASSERT_TRUE(WriteDropFileBack(MinutesLeft()));
    std::string drop = GetFile("PCEDOOR.DA0");
    EXPECT_EQ(pcedoor::KillUser.Get(reinterpret_cast<const uint8_t*>(drop.data())), !c.kill_before);
  }
  // Without Shift, Del is the door's and the mark stays.
  EXPECT_EQ(PressAndRead(0, scan::kDel, 0), key::kDel);
  EXPECT_FALSE(pcedoor::KillUser.Get());
}

TEST_F(SpeakerSounds, TheValueKeysBeepShortAndLow) {
  for (uint8_t scan_code : {scan::kPgUp, scan::kUp, scan::kIns}) {
    SCOPED_TRACE(int(scan_code));
    pc::console::Sound(1000);
    pc::console::NoSound();
    EXPECT_EQ(PressAndRead(0, scan_code, kShift), kTaken);
    EXPECT_EQ(pc::SpeakerFrequency(), 200u);
    EXPECT_FALSE(pc::SpeakerOn());
  }
}

}  // namespace
}  // namespace kit
