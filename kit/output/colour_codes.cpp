#include "kit/output/colour_codes.h"

#include <string>

#include "kit/core/board_files.h"
#include "kit/core/door_state.h"
#include "support/format.h"

namespace kit {

namespace {

// ANSI colour digit of PC colour 0..7.
char A(int colour) {
  return "04261537"[colour & 7];
}

ColourCodeEntry Fixed(std::string_view sequence) {
  ColourCodeEntry e;
  e.Present = true;
  e.Sequence = sequence;
  return e;
}

ColourCodeEntry SlotEntry(uint8_t slot) {
  ColourCodeEntry e;
  e.Present = true;
  e.Slot = slot;
  return e;
}

// The replacement of @X<high><low> by the attribute rule: high 0 resets and
// sets a foreground, 1..7 add a background, 8 adds blink, 9 is the reset and
// the board's colour slots.
ColourCodeEntry Generate(int high, int low) {
  std::string s = "\033[";
  if (high == 0) {
    s = "\033[0m\033[";
    s += low < 8 ? "0;3" : "1;3";
    s += A(low % 8);
    return Fixed(s + "m");
  }
  if (high <= 7) {
    if (low == 15) return Fixed(s + "0;1;4" + A(high) + "m");
    s += low < 8 ? "0;3" : "1;3";
    s += A(low % 8);
    return Fixed(s + ";4" + A(high) + "m");
  }
  if (high == 8) {
    if (low == 8) return Fixed("\033[1;30m\033[5m");
    return Fixed(s + "0;3" + A(low % 8) + "m\033[5m");
  }
  if (low == 0) return Fixed("\033[00m");
  if (low <= 4) return SlotEntry(uint8_t(low));
  return ColourCodeEntry();
}

int DecimalDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The scan both languages share. `code` looks at the characters after a lead
// character (as many as are left) and returns how many it takes as a code,
// or 0; `replace` appends the code's replacement. Replacements are never
// scanned again, so they cannot form new codes.
template <class Code, class Replace>
void TranslateCodes(Text& text, char lead, Code code, Replace replace) {
  std::string_view s = text.View();
  std::string out;
  size_t at;
  while ((at = s.find(lead)) != std::string_view::npos) {
    std::string_view after = s.substr(at + 1);
    size_t taken = code(after);
    if (taken) {
      out.append(s.substr(0, at));
      if (Door().AnsiOn) replace(after.substr(0, taken), out);
      s.remove_prefix(at + 1 + taken);
    } else {
      out.append(s.substr(0, at + 1));
      s.remove_prefix(at + 1);
    }
  }
  out.append(s);
  Text result(out);
  text = result;
}

}  // namespace

const ColourCodeTable& ColourCodes() {
  static const ColourCodeTable table = [] {
    ColourCodeTable t;
    for (int high = 0; high < 10; ++high) {
      for (int low = 0; low < 16; ++low) t[high][low] = Generate(high, low);
    }
    return t;
  }();
  return table;
}

ShortString<10> ColourSlot(uint8_t slot) {
  if (slot < 1 || slot > 4) return ShortString<10>();
  return express_cfg::kColourStrings[slot - 1].Get();
}

void TranslatePipeCodes(Text& text) {
  auto code = [](std::string_view after) -> size_t {
    if (after.size() < 2) return 0;
    int tens = DecimalDigit(after[0]);
    return tens >= 0 && tens <= 5 && DecimalDigit(after[1]) >= 0 ? 2 : 0;
  };
  auto replace = [](std::string_view digits, std::string& out) {
    int n = DecimalDigit(digits[0]) * 10 + DecimalDigit(digits[1]);
    if (n <= 15) {
      out.append(SgrForeground(uint8_t(n)).View()).push_back('m');
    } else if (n >= 20 && n <= 35) {
      out.append(SgrForeground(uint8_t(n + 108)).View()).push_back('m');
    } else if (n >= 40 && n <= 47) {
      out.append(SgrBackground(uint8_t(n - 40)).View()).push_back('m');
    } else if (n >= 51 && n <= 54) {
      out.append(ColourSlot(uint8_t(n - 50)).View());
    }
  };
  TranslateCodes(text, '|', code, replace);
}

void TranslateColourCodes(Text& text) {
  auto code = [](std::string_view after) -> size_t {
    if (after.size() < 3 || (after[0] != 'X' && after[0] != 'x')) return 0;
    return DecimalDigit(after[1]) >= 0 && HexDigit(after[2]) >= 0 ? 3 : 0;
  };
  auto replace = [](std::string_view code, std::string& out) {
    const ColourCodeEntry& e = ColourCodes()[DecimalDigit(code[1])][HexDigit(code[2])];
    if (!e.Present) return;
    out.append(e.Slot ? ColourSlot(e.Slot).View() : e.Sequence.View());
  };
  TranslateCodes(text, '@', code, replace);
}

}  // namespace kit
