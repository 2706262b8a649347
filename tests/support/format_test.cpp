/*
 * Pins the exact output of the text helpers: colour sequences, padding, centring, number
 * conversion, and the time and date lines. Most tests run a table of cases through one helper and
 * name the failing input in the message. The clock tests also boot the machine and set its clock
 * by hand, since TimeText and DateText take no arguments and read the machine's clock.
 */
#include "support/format.h"

#include <gtest/gtest.h>

#include "pc/core/clock.h"
#include "pc/machine.h"

namespace kit {
namespace {

// Bits 0-2 pick the colour, bit 3 adds ";1" and bit 7 turns the leading 0 into the blink code 5.
// So 140 is 128 + 8 + 4: blinking, bright, red, "5;1;31". The closing 'm' is not part of the
// result.
TEST(FormatTest, SgrForegroundCoversNormalBrightAndBlinking) {
  struct Case {
    uint8_t colour;
    const char* sgr;
  } cases[] = {
      {0, "\033[0;30"},     {1, "\033[0;34"},    {4, "\033[0;31"},   {6, "\033[0;33"},
      {7, "\033[0;37"},     {8, "\033[0;1;30"},  {9, "\033[0;1;34"}, {11, "\033[0;1;36"},
      {14, "\033[0;1;33"},  {15, "\033[0;1;37"}, {128, "\033[5;30"}, {140, "\033[5;1;31"},
      {143, "\033[5;1;37"},
  };
  for (const Case& c : cases) EXPECT_EQ(SgrForeground(c.colour).Str(), c.sgr) << int(c.colour);
}

// PC and ANSI number colours with red and blue swapped, so 4 gives 41 and 1 gives 44. The 12 below
// keeps its low three bits, 4.
TEST(FormatTest, SgrBackgroundUsesTheAnsiDigitOrder) {
  const char* expected[8] = {"\033[40", "\033[44", "\033[42", "\033[46",
                             "\033[41", "\033[45", "\033[43", "\033[47"};
  for (uint8_t k = 0; k < 8; ++k) EXPECT_EQ(SgrBackground(k).Str(), expected[k]) << int(k);
  // A colour beyond 7 stays a background sequence instead of reading past the table.
  EXPECT_EQ(SgrBackground(12).Str(), "\033[41");
}

// Width is a minimum: 1234 in 3 stays whole. The smallest value is spelled as a subtraction
// because 2147483648 does not fit an int.
TEST(FormatTest, NumberTextRightAlignsWithoutCutting) {
  struct Case {
    int32_t value;
    uint8_t width;
    const char* text;
  } cases[] = {
      {7, 3, "  7"},    {1234, 3, "1234"},   {-5, 3, " -5"},
      {0, 0, "0"},      {42, 0, "42"},       {-2147483647 - 1, 0, "-2147483648"},
      {12, 5, "   12"}, {99999, 5, "99999"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value, c.width).Str(), c.text) << c.value;
  EXPECT_EQ(NumberText(1, 255).size(), 255u);
}

TEST(FormatTest, PadTextGivesExactlyWidthCharacters) {
  struct Case {
    const char* text;
    uint8_t width;
    char fill;
    const char* padded;
  } cases[] = {
      {"", 4, '.', "...."},      {"abcd", 4, ' ', "abcd"}, {"ab", 5, '-', "ab---"},
      {"abcdef", 3, ' ', "abc"}, {"abc", 0, ' ', ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PadText(c.text, c.width, c.fill).Str(), c.padded) << c.text << "/" << int(c.width);
}

// "abc" in 8 leaves 5 fill characters, 2 before and 3 after. Cutting follows the same split: 11
// characters in 6 lose 2 at the front and 3 at the end.
TEST(FormatTest, CentreTextPutsTheLargerHalfOnTheRight) {
  struct Case {
    const char* text;
    uint8_t width;
    char fill;
    const char* centred;
  } cases[] = {
      {"abc", 8, '-', "--abc---"},  {"abcdefghij", 6, ' ', "cdefgh"},
      {"abcd", 8, '*', "**abcd**"}, {"", 3, '.', "..."},
      {"abc", 3, ' ', "abc"},       {"abcdefghijk", 6, ' ', "cdefgh"},
      {"^Hi^", 6, ' ', " ^Hi^ "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CentreText(c.text, c.width, c.fill).Str(), c.centred)
        << c.text << "/" << int(c.width);
  // A 59-character title in 84 gets 12 spaces before and 13 after.
  Text title(std::string(59, 'T'));
  Text centred = CentreText(title, 84, ' ');
  EXPECT_EQ(centred.Str(), std::string(12, ' ') + std::string(59, 'T') + std::string(13, ' '));
}

TEST(FormatTest, LeftTextAndUpperText) {
  EXPECT_EQ(LeftText("hello", 3).Str(), "hel");
  EXPECT_EQ(LeftText("hello", 9).Str(), "hello");
  EXPECT_EQ(LeftText("hello", 0).Str(), "");
  EXPECT_EQ(UpperText("abc xyz-09 \x84z{").Str(), "ABC XYZ-09 \x84Z{");
}

// Leading spaces are accepted, trailing ones are not. Values that fit 32 bits keep their low 16
// bits, so 65537 gives 1 and 32768 gives -32768; the longer numbers at the end give 0.
TEST(FormatTest, TextToIntReadsDecimalAndHexOrGivesZero) {
  struct Case {
    const char* text;
    int16_t value;
  } cases[] = {
      {"", 0},           {"42", 42},    {"  42", 42},
      {"12a", 0},        {"$1F", 31},   {"$ff", 255},
      {"-5", -5},        {"+7", 7},     {"-", 0},
      {"$", 0},          {"42 ", 0},    {" ", 0},
      {"5", 5},          {":", 0},      {"32767", 32767},
      {"32768", -32768}, {"65537", 1},  {"-32768", -32768},
      {"$FFFF", -1},     {"$10005", 5}, {"99999999999", 0},
      {"$123456789", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << '"' << c.text << '"';
}

char* kNoEnv[] = {nullptr};

class FormatClockTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::Boot(0, nullptr, kNoEnv); }
  // The clock is process-wide, so host time is put back for the tests that run after a manual
  // setting.
  void TearDown() override {
    pc::Shutdown();
    pc::MachineClock().SetHostTime();
  }
  void SetClock(int year, int month, int day, int hour, int minute, int second) {
    pc::LocalTime t;
    t.Year = year;
    t.Month = month;
    t.Day = day;
    t.Hour = hour;
    t.Minute = minute;
    t.Second = second;
    pc::MachineClock().SetManual(t);
  }
};

TEST_F(FormatClockTest, TimeTextOnTheMachineClock) {
  struct Case {
    int hour, minute, second;
    const char* text;
  } cases[] = {
      {0, 0, 0, "0:00:00"},
      {9, 5, 3, "9:05:03"},
      {14, 30, 0, "14:30:00"},
      {23, 59, 59, "23:59:59"},
  };
  for (const Case& c : cases) {
    SetClock(1996, 3, 5, c.hour, c.minute, c.second);
    EXPECT_EQ(TimeText().Str(), c.text);
  }
}

// SetClock gives no weekday, so the day's name has to come from the date itself.
TEST_F(FormatClockTest, DateTextInBothStyles) {
  struct Case {
    int year, month, day;
    const char* long_text;
    const char* short_text;
  } cases[] = {
      {1996, 3, 5, "Tuesday March 5, 1996", "Tue 1996-03-05"},
      {2000, 1, 1, "Saturday January 1, 2000", "Sat 2000-01-01"},
      {2024, 12, 29, "Sunday December 29, 2024", "Sun 2024-12-29"},
      {1999, 9, 15, "Wednesday September 15, 1999", "Wed 1999-09-15"},
  };
  for (const Case& c : cases) {
    SetClock(c.year, c.month, c.day, 12, 0, 0);
    EXPECT_EQ(DateText(DateStyle::Long).Str(), c.long_text);
    EXPECT_EQ(DateText(DateStyle::Short).Str(), c.short_text);
  }
}

}  // namespace
}  // namespace kit
