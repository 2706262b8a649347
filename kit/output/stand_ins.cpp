// Interim stand-ins for helpers that other parts of the kit provide; each
// block drops out by itself when the owning header is present.
#include "kit/output/board_fields.h"
#include "kit/output/format_use.h"
#include "pc/cpu.h"

#if !__has_include("support/format.h")
namespace kit {

namespace {
constexpr char kAnsiDigit[] = "04261537";
const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};

Text TwoDigitText(int n) {
  Text r;
  r += char('0' + n / 10 % 10);
  r += char('0' + n % 10);
  return r;
}
}  // namespace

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
  s += kAnsiDigit[colour & 7];
  return s;
}

Text SgrBackground(uint8_t colour) {
  Text s("\033[4");
  s += kAnsiDigit[colour & 7];
  return s;
}

Text NumberText(int32_t value, uint8_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return Text(digits);
}

Text UpperText(Text text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = char(text[i] - 'a' + 'A');
  }
  return text;
}

Text TimeText() {
  pc::Registers r;
  r.AX = 0x2C00;
  pc::Intr(0x21, r);
  return NumberText(r.CH(), 0) + ":" + TwoDigitText(r.CL()) + ":" + TwoDigitText(r.DH());
}

Text DateText(DateStyle style) {
  static const char* const kMonths[12] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
  pc::Registers r;
  r.AX = 0x2A00;
  pc::Intr(0x21, r);
  std::string_view day = kDayNames[r.AL() % 7];
  int month = r.DH() >= 1 && r.DH() <= 12 ? r.DH() : 1;
  if (style == DateStyle::Long) {
    return Text(day) + " " + kMonths[month - 1] + " " + NumberText(r.DL(), 0) + ", " +
           NumberText(r.CX, 0);
  }
  return Text(day.substr(0, 3)) + " " + NumberText(r.CX, 0) + "-" + TwoDigitText(month) + "-" +
         TwoDigitText(r.DL());
}

}  // namespace kit
#endif

#if !__has_include("kit/core/board_files.h")
namespace kit {

// Without the board-file readers there is no way to open CONFER.CFG or
// BBS.DAT, so both read as missing files do.
void LookUpConference(uint8_t n) {
  if (n > 200) return;
  Door().MsgBaseDir = "NODIR";
}

bool ReadCallCounters(int32_t&, uint16_t&) {
  return false;
}

}  // namespace kit
#endif
