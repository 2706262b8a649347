#include "support/local_ansi.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <type_traits>

#include "pc/console/console.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/memory.h"
#include "pc/runtime/program_global.h"

namespace kit {
namespace {

namespace con = pc::console;

constexpr uint8_t kEsc = 27;
constexpr size_t kRawMax = 10;
constexpr int kParamMax = 5;

enum ParseState : uint8_t {
  kPlain = 0,
  kAfterEsc = 1,
  kAfterBracket = 2,
  kAfterSemicolon = 3,
  kInNumber = 4
};

// The writer's globals, kept in the program block like every kit global.
struct AnsiWriter {
  uint8_t State = kPlain;
  uint8_t RawLen = 0;
  uint8_t Raw[kRawMax] = {};
  ShortString<5> ParamText[kParamMax];
  uint8_t ParamIndex = 1;
  int16_t Params[kParamMax] = {};
  uint8_t Missing[kParamMax] = {};
  uint8_t Reverse = 0;
  uint8_t Bold = 0;
  uint8_t Blink = 0;
  uint8_t SavedX = 1;
  uint8_t SavedY = 1;
  uint16_t EraseWidth = 80;
  uint16_t EraseHeight = 25;
  char CursorLetter = 'U';
  char FileName[80] = {};  // the DOS name of FileFound, zero-terminated
};
static_assert(std::is_standard_layout_v<AnsiWriter>);
static_assert(std::is_trivially_copyable_v<AnsiWriter>);

AnsiWriter& Writer() {
  return pc::ProgramGlobal<AnsiWriter>();
}

// The writer back in plain text, nothing of a sequence kept.
void Reset(AnsiWriter& w) {
  w.State = kPlain;
  w.RawLen = 0;
  w.ParamIndex = 1;
  for (int i = 0; i < kParamMax; ++i) {
    w.ParamText[i].Len = 0;
    w.Missing[i] = 0;
  }
}

// ANSI colour number -> PC colour.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t SwapHalves(uint8_t attr) {
  return uint8_t((attr << 4) | (attr >> 4));
}

// State 0 for one character other than ESC.
void PlainChar(uint8_t ch) {
  switch (ch) {
    case 10: {
      // A line scrolled in at the bottom gets a black background.
      uint8_t attr = con::TextAttr();
      con::SetTextAttr(attr & 0x0F);
      con::WriteChar(ch);
      con::SetTextAttr(attr);
      break;
    }
    case 12:
      con::ClrScr();
      break;
    case 7:
      LocalBell();
      break;
    default:
      con::WriteChar(ch);
      break;
  }
}

// What plain text does not hand to the console as it is.
bool IsPlainTextControl(uint8_t ch) {
  return ch == kEsc || ch == 10 || ch == 12 || ch == 7;
}

void Broken(AnsiWriter& w) {
  con::Write(std::string_view(reinterpret_cast<const char*>(w.Raw), w.RawLen));
  Reset(w);
}

void EvaluateParams(AnsiWriter& w, uint8_t final) {
  for (int i = 0; i < kParamMax; ++i) {
    const ShortString<5>& text = w.ParamText[i];
    int32_t value = 0;
    for (size_t k = 0; k < text.size(); ++k) value = value * 10 + (text[k] - '0');
    bool unreadable = text.empty() || value > INT16_MAX;
    w.Params[i] = unreadable ? int16_t(1) : int16_t(value);
    w.Missing[i] = unreadable ? 1 : 0;
  }
  if (w.Missing[0] && (final == 'J' || final == 'K')) w.Params[0] = 2;
  if (w.Params[0] == 0 && (final == 'A' || final == 'B' || final == 'C' || final == 'D'))
    w.Params[0] = 1;
}

// A target below 1 becomes 1; one outside the window is refused by the console.
void MoveTo(int column, int row) {
  con::GotoXY(std::max(column, 1), std::max(row, 1));
}

int WindowWidth() {
  con::WindowRect r = con::GetWindow();
  return std::min(r.Right, con::ScreenColumns()) - r.Left + 1;
}

int WindowHeight() {
  con::WindowRect r = con::GetWindow();
  return std::min(r.Bottom, con::ScreenRows()) - r.Top + 1;
}

// Erases columns x1..x2 of a window row. A span reaching the erase width, or
// the window's right edge, is a clear-to-end-of-line: writing the last cell
// would wrap the cursor and could scroll the window. Rows and columns outside
// the window are left alone.
void EraseSpan(const AnsiWriter& w, int row, int x1, int x2) {
  int width = WindowWidth();
  if (row < 1 || row > WindowHeight() || x1 > width || x1 > x2) return;
  con::GotoXY(x1, row);
  if (x2 >= w.EraseWidth || x2 >= width) {
    con::ClrEol();
  } else {
    char spaces[80];
    std::memset(spaces, ' ', sizeof spaces);
    con::Write(std::string_view(spaces, size_t(x2 - x1 + 1)));
  }
}

void EraseRegion(const AnsiWriter& w, int x1, int y1, int x2, int y2) {
  int x = con::WhereX();
  int y = con::WhereY();
  if (y1 == y2) {
    EraseSpan(w, y1, x1, x2);
  } else {
    EraseSpan(w, y1, x1, w.EraseWidth);
    for (int row = y1 + 1; row < y2; ++row) EraseSpan(w, row, 1, w.EraseWidth);
    EraseSpan(w, y2, 1, x2);
  }
  con::GotoXY(x, y);
}

void SelectGraphicRendition(AnsiWriter& w) {
  uint8_t attr = con::TextAttr();
  for (int i = 0; i < w.ParamIndex; ++i) {
    int p = w.Missing[i] ? 0 : w.Params[i];
    if (w.Reverse) attr = SwapHalves(attr);
    uint8_t fg = attr & 0x0F;
    uint8_t bg = attr & 0xF0;
    if (p == 0) {
      attr = 0x07;
      w.Reverse = w.Bold = w.Blink = 0;
    } else if (p == 1 || p == 4) {
      w.Bold = 1;
    } else if (p == 5 || p == 6) {
      w.Blink = 1;
    } else if (p == 7) {
      w.Reverse = 1;
    } else if (p == 8) {
      attr = 0;
    } else if (p == 27) {
      w.Reverse = 0;
    } else if (p >= 30 && p <= 37) {
      attr = uint8_t(bg + kPcColour[p - 30]);
    } else if (p >= 40 && p <= 47) {
      attr = uint8_t(fg + 16 * kPcColour[p - 40]);
    }
    if (w.Reverse) attr = SwapHalves(attr);
    if (w.Bold) attr |= 0x08;
    if (w.Blink) attr |= 0x80;
  }
  con::SetTextAttr(attr);
}

void Execute(AnsiWriter& w, uint8_t final) {
  EvaluateParams(w, final);
  int p1 = w.Params[0];
  int p2 = w.Params[1];
  // Colours are most of what arrives; only the moves and erases need the cursor.
  if (final == 'm') {
    SelectGraphicRendition(w);
    Reset(w);
    return;
  }
  int x = con::WhereX();
  int y = con::WhereY();
  switch (final) {
    case 'A':
      MoveTo(x, y - p1);
      break;
    case 'B':
      MoveTo(x, y + p1);
      break;
    case 'C':
      MoveTo(x + p1, y);
      break;
    case 'D':
      MoveTo(x - p1, y);
      break;
    case 'H':
    case 'f':
      MoveTo(p2, p1);
      break;
    case 'J':
      if (p1 == 0)
        EraseRegion(w, x, y, w.EraseWidth, w.EraseHeight);
      else if (p1 == 1)
        EraseRegion(w, 1, 1, x, y);
      else if (p1 == 2)
        con::ClrScr();
      break;
    case 'K':
      if (p1 == 0)
        con::ClrEol();
      else if (p1 == 1)
        EraseRegion(w, 1, y, x, y);
      else if (p1 == 2)
        EraseRegion(w, 1, y, w.EraseWidth, y);
      break;
    case 'h':
    case 'l':
      break;
    case 'm':
      SelectGraphicRendition(w);
      break;
    case 's':
      w.SavedX = uint8_t(x);
      w.SavedY = uint8_t(y);
      break;
    case 'u':
      con::GotoXY(w.SavedX, w.SavedY);
      break;
    default:
      // Not a sequence this terminal knows: show it.
      for (uint8_t i = 0; i < w.RawLen; ++i) {
        uint8_t ch = w.Raw[i];
        if (ch == 12)
          con::ClrScr();
        else if (ch == 7)
          LocalBell();
        else
          con::WriteChar(ch);
      }
      break;
  }
  Reset(w);
}

// One character through the state machine.
inline void Feed(AnsiWriter& w, uint8_t ch) {
  if (w.RawLen < kRawMax) w.Raw[w.RawLen++] = ch;
  switch (w.State) {
    case kPlain:
      if (ch == kEsc) {
        w.State = kAfterEsc;
        return;
      }
      PlainChar(ch);
      w.RawLen = 0;
      return;
    case kAfterEsc:
      if (ch == '[')
        w.State = kAfterBracket;
      else
        Broken(w);
      return;
    default:
      break;
  }
  if (ch >= '0' && ch <= '9') {
    w.ParamText[w.ParamIndex - 1] += char(ch);
    w.State = kInNumber;
  } else if (ch == '=' || ch == '?') {
    // Private-mode markers carry nothing this terminal uses.
  } else if (ch == ';') {
    if (w.State == kAfterSemicolon || w.ParamIndex == kParamMax) {
      Broken(w);
      return;
    }
    w.State = kAfterSemicolon;
    ++w.ParamIndex;
  } else {
    Execute(w, ch);
  }
}

}  // namespace

void LocalAnsiWriteChar(uint8_t ch) {
  Feed(Writer(), ch);
}

void LocalAnsiWrite(const Text& s) {
  AnsiWriter& w = Writer();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.Chars);
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Runs of plain text go to the console in one piece.
    if (w.State == kPlain) {
      // (Every control of plain text is at most ESC.)
      size_t end = con::FirstControl(p, i, n, kEsc + 1, IsPlainTextControl);
      if (end > i) {
        con::Write(std::string_view(s.Chars + i, end - i));
        i = end;
        continue;
      }
    }
    Feed(w, p[i++]);
  }
}

void ResetAnsiWriter() {
  Reset(Writer());
}

void SetCursorShape(char letter) {
  uint16_t shape;
  char upper = char(std::toupper(uint8_t(letter)));
  switch (upper) {
    case 'B':
      shape = 0x0007;
      break;
    case 'U':
      shape = 0x0607;
      break;
    case 'H':
      shape = 0x0407;
      break;
    case 'N':
      shape = 0x2000;  // start line 32: no cursor
      break;
    default:
      return;
  }
  pc::Registers r;
  r.SetAH(0x01);
  r.CX = shape;
  pc::Intr(0x10, r);
  if (upper != 'N') Writer().CursorLetter = upper;
}

void HideCursor() {
  SetCursorShape('N');
}

void RestoreCursor() {
  SetCursorShape(Writer().CursorLetter);
}

void BiosGotoXY(uint8_t column, uint8_t row) {
  pc::Registers r;
  r.SetAH(0x02);
  r.SetBH(0);
  r.SetDH(uint8_t(row - 1));
  r.SetDL(uint8_t(column - 1));
  pc::Intr(0x10, r);
}

bool ShiftHeld() {
  return (pc::BdaByte(pc::bda::kShiftFlags) & 0x03) != 0;
}

void LocalBell() {
  con::Sound(400);
  con::Delay(150);
  con::Sound(300);
  con::Delay(100);
  con::NoSound();
}

namespace {

constexpr uint16_t kVolume = 0x08;
constexpr uint16_t kDirectory = 0x10;

// The DOS attributes of `name` (cut to 79 characters); -1 when there is none.
int Attributes(const Text& name) {
  AnsiWriter& w = Writer();
  size_t n = std::min<size_t>(name.size(), sizeof w.FileName - 1);
  std::memcpy(w.FileName, name.Chars, n);
  w.FileName[n] = 0;
  if (n == 0) return -1;
  pc::FarPtr at = pc::Mem().FarOf(w.FileName);
  pc::Registers r;
  r.AX = 0x4300;  // get attributes
  r.DS = at.Seg;
  r.DX = at.Ofs;
  pc::Intr(0x21, r);
  return r.Carry() ? -1 : r.CX;
}

}  // namespace

bool FileFound(const Text& name) {
  int attr = Attributes(name);
  return attr >= 0 && (attr & (kVolume | kDirectory)) == 0;
}

bool DirectoryFound(const Text& name) {
  int attr = Attributes(name);
  return attr >= 0 && (attr & kDirectory) != 0;
}

}  // namespace kit
