/*
 * Builds short display texts (colour escape sequences, fixed-width fields, numbers, date and time)
 * and reads a number back from text. Results are returned as new values and no state is kept
 * between calls. The clock comes from DOS through pc::Intr, so TimeText and DateText need int 21h
 * to be answered.
 */
#include "support/format.h"

#include <cstdio>

#include "pc/core/cpu.h"

namespace kit {
namespace {

// Indexed by PC colour, whose red and blue bits are swapped against the ANSI order: 1 (blue) gives
// 4, and 4 (red) gives 1.
constexpr char kAnsiColourDigits[] = "04261537";

constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[13] = {"",        "January",  "February", "March",  "April",
                                         "May",     "June",     "July",     "August", "September",
                                         "October", "November", "December"};

Text Decimal(int32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%ld", long(value));
  return Text(buf);
}

Text TwoDigits(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", value % 100);
  return Text(buf);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// 128 and up adds blink, then 8 to 15 adds bold: 140 gives 5; and leaves 12, which gives 1; and
// leaves 4, so ESC[5;1;31. Without blink, the 0; also resets the background, so SgrBackground has
// to come after this.
Text SgrForeground(uint8_t colour) {
  Text s("\033[");
  if (colour >= 128) {
    s += "5;";
    colour = uint8_t(colour - 128);
  } else {
    s += "0;";
  }
  if (colour > 7) {
    s += "1;";
    colour = uint8_t(colour - 8);
  }
  s += '3';
  // Colours outside 0..15 (+128) are not the builder's; keep them in the table.
  s += kAnsiColourDigits[colour & 7];
  return s;
}

Text SgrBackground(uint8_t colour) {
  Text s("\033[4");
  s += kAnsiColourDigits[colour & 7];
  return s;
}

// Pads on the left; a number wider than the field is kept whole.
Text NumberText(int32_t value, uint8_t width) {
  Text digits = Decimal(value);
  Text s;
  for (size_t i = digits.size(); i < width; ++i) s += ' ';
  s += digits.View();
  return s;
}

Text PadText(const Text& text, uint8_t width, char fill) {
  Text s;
  for (size_t i = 0; i < width; ++i) s += i < text.size() ? text[i] : fill;
  return s;
}

Text CentreText(const Text& text, uint8_t width, char fill) {
  // Keeps the middle. Copy counts from 1, so 10 characters in width 5 keep the third to the
  // seventh.
  if (text.size() > width) return text.Copy((text.size() - width) / 2 + 1, width);
  size_t left = (width - text.size()) / 2;
  Text s;
  for (size_t i = 0; i < width; ++i)
    s += (i >= left && i < left + text.size()) ? text[i - left] : fill;
  return s;
}

Text LeftText(const Text& text, uint8_t n) {
  return n >= text.size() ? text : text.Copy(1, n);
}

// Malformed or out-of-range text gives 0, just like a real zero. A valid number may need 32 bits,
// but only its low 16 are returned: 65535 gives -1.
int16_t TextToInt(const Text& text) {
  std::string_view s = text.View();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return 0;
  uint64_t value = 0;
  if (s[i] == '$') {
    ++i;
    if (i == s.size()) return 0;
    for (; i < s.size(); ++i) {
      int d = HexDigit(s[i]);
      if (d < 0) return 0;
      value = value * 16 + uint64_t(d);
      if (value > 0xFFFFFFFFu) return 0;  // beyond a 32-bit number: an error
    }
  } else {
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return 0;
      value = value * 10 + uint64_t(s[i] - '0');
      // Tested after every digit so that value can't wrap; 80000000h passes here because it is
      // valid with a minus sign.
      if (value > 0x80000000u) return 0;
    }
    if (!negative && value > 0x7FFFFFFFu) return 0;
  }
  uint32_t low = uint32_t(value);
  if (negative) low = ~low + 1;
  return int16_t(uint16_t(low));
}

Text UpperText(const Text& text) {
  Text s = text;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = char(s[i] - 'a' + 'A');
  return s;
}

Text TimeText() {
  pc::Registers r;
  r.SetAH(0x2C);
  pc::Intr(0x21, r);
  // The hour is not padded, unlike minutes and seconds: 9:05:03.
  Text s = Decimal(r.CH());
  s += ':';
  s += TwoDigits(r.CL()).View();
  s += ':';
  s += TwoDigits(r.DH()).View();
  return s;
}

Text DateText(DateStyle style) {
  pc::Registers r;
  r.SetAH(0x2A);
  pc::Intr(0x21, r);
  int year = r.CX, month = r.DH(), day = r.DL(), weekday = r.AL();
  const char* day_name = weekday < 7 ? kDayNames[weekday] : "";
  const char* month_name = month >= 1 && month <= 12 ? kMonthNames[month] : "";
  Text s;
  if (style == DateStyle::Long) {
    s += day_name;
    s += ' ';
    s += month_name;
    s += ' ';
    s += Decimal(day).View();
    s += ", ";
    s += Decimal(year).View();
  } else {
    s += std::string_view(day_name).substr(0, 3);
    s += ' ';
    char buf[16];
    // The remainders bound the field widths, so the text fits buf.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year % 10000, month % 100, day % 100);
    s += buf;
  }
  return s;
}

}  // namespace kit
