#include "pc/console/key_decoder.h"

#include <cstdlib>

#include "pc/console/cp437.h"
#include "pc/core/pump.h"

namespace pc {
namespace {

using namespace shift_flag;

constexpr uint8_t kEsc = 0x1B;
constexpr size_t kLongestSequence = 32;

// Scan code of the US key that types an ASCII character, and whether Shift
// is held for it.
struct AsciiKey {
  uint8_t Scan;
  bool Shifted;
};

AsciiKey KeyOf(uint8_t ch) {
  static const char kRows[] = "1234567890-=";
  static const char kShiftedRows[] = "!@#$%^&*()_+";
  static const char kLetters[] = "qwertyuiop[]asdfghjkl;'`zxcvbnm,./";
  static const char kShiftedLetters[] = "QWERTYUIOP{}ASDFGHJKL:\"~ZXCVBNM<>?";
  static const uint8_t kLetterScans[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                         0x19, 0x1A, 0x1B, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23,
                                         0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2C, 0x2D, 0x2E,
                                         0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35};
  for (int i = 0; kRows[i]; ++i) {
    if (ch == uint8_t(kRows[i])) return {uint8_t(0x02 + i), false};
    if (ch == uint8_t(kShiftedRows[i])) return {uint8_t(0x02 + i), true};
  }
  for (int i = 0; kLetters[i]; ++i) {
    if (ch == uint8_t(kLetters[i])) return {kLetterScans[i], false};
    if (ch == uint8_t(kShiftedLetters[i])) return {kLetterScans[i], true};
  }
  if (ch == '\\') return {0x2B, false};
  if (ch == '|') return {0x2B, true};
  if (ch == ' ') return {0x39, false};
  return {0, false};
}

KeyStroke Make(uint8_t scan, uint8_t ascii, uint8_t shift) {
  return {uint16_t(scan << 8 | ascii), shift};
}

// The keys with no ASCII code: scan codes without, with Shift, Ctrl and Alt.
enum class Extended { Up, Down, Right, Left, Home, End, Ins, Del, PgUp, PgDn, F1 };
constexpr uint8_t kCursorScans[10][4] = {
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
};

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
uint8_t ModifierFlags(int param) {
  if (param < 2) return 0;
  int bits = param - 1;
  uint8_t flags = 0;
  if (bits & 1) flags |= kLeftShift;
  if (bits & (2 | 8)) flags |= kAlt;
  if (bits & 4) flags |= kCtrl;
  return flags;
}

// Alt wins over Ctrl, Ctrl over Shift, as the BIOS picks one code.
int Column(uint8_t flags) {
  if (flags & kAlt) return 3;
  if (flags & kCtrl) return 2;
  if (flags & (kLeftShift | kRightShift)) return 1;
  return 0;
}

KeyStroke ExtendedKey(Extended key, uint8_t flags) {
  int column = Column(flags);
  return Make(kCursorScans[int(key)][column], 0, flags);
}

// Function key n (1..12).
KeyStroke FunctionKey(int n, uint8_t flags) {
  int column = Column(flags);
  uint8_t scan;
  if (n <= 10) {
    static const uint8_t kBase[4] = {0x3B, 0x54, 0x5E, 0x68};
    scan = uint8_t(kBase[column] + n - 1);
  } else {
    scan = uint8_t(0x85 + (n - 11) + 2 * column);
  }
  return Make(scan, 0, flags);
}

// Parameters of a CSI sequence ("1;5" -> {1, 5}); missing ones are 0.
void Params(const std::string& body, int out[3]) {
  out[0] = out[1] = out[2] = 0;
  int i = 0;
  for (char c : body) {
    if (c == ';') {
      if (++i == 3) return;
    } else if (c >= '0' && c <= '9') {
      out[i] = std::min(out[i] * 10 + (c - '0'), 9999);
    }
  }
}

bool CursorFinal(char final, Extended& key) {
  switch (final) {
    case 'A':
      key = Extended::Up;
      return true;
    case 'B':
      key = Extended::Down;
      return true;
    case 'C':
      key = Extended::Right;
      return true;
    case 'D':
      key = Extended::Left;
      return true;
    case 'H':
      key = Extended::Home;
      return true;
    case 'F':
      key = Extended::End;
      return true;
    default:
      return false;
  }
}

}  // namespace

void KeyDecoder::Simple(uint8_t ch, std::vector<KeyStroke>& out) {
  switch (ch) {
    case 0x0D:
      out.push_back(Make(0x1C, 0x0D, 0));
      return;
    case 0x0A:
      out.push_back(Make(0x1C, 0x0A, kCtrl));
      return;
    case 0x09:
      out.push_back(Make(0x0F, 0x09, 0));
      return;
    case 0x08:
    case 0x7F:
      out.push_back(Make(0x0E, 0x08, 0));
      return;
    case 0x1B:
      out.push_back(Make(0x01, 0x1B, 0));
      return;
    case 0x00:
      out.push_back(Make(0x03, 0x00, kCtrl));
      return;
    case 0x1C:
      out.push_back(Make(0x2B, 0x1C, kCtrl));
      return;
    case 0x1D:
      out.push_back(Make(0x1B, 0x1D, kCtrl));
      return;
    case 0x1E:
      out.push_back(Make(0x07, 0x1E, kCtrl));
      return;
    case 0x1F:
      out.push_back(Make(0x0C, 0x1F, kCtrl));
      return;
    default:
      break;
  }
  if (ch < 0x20) {  // Ctrl and a letter
    out.push_back(Make(KeyOf(uint8_t('a' + ch - 1)).Scan, ch, kCtrl));
    return;
  }
  if (ch < 0x80) {
    AsciiKey k = KeyOf(ch);
    out.push_back(Make(k.Scan, ch, k.Shifted ? kLeftShift : 0));
    return;
  }
  // A character typed with no key of its own (as Alt and the keypad give it).
  out.push_back(Make(0, ch, 0));
}

void KeyDecoder::AltKey(uint8_t ch, std::vector<KeyStroke>& out) {
  switch (ch) {
    case 0x0D:
      out.push_back(Make(0x1C, 0, kAlt));
      return;
    case 0x09:
      out.push_back(Make(0xA5, 0, kAlt));
      return;
    case 0x08:
    case 0x7F:
      out.push_back(Make(0x0E, 0, kAlt));
      return;
    case ' ':
      out.push_back(Make(0x39, ' ', kAlt));
      return;
    default:
      break;
  }
  if (ch >= 0x01 && ch <= 0x1A) {  // Ctrl-Alt and a letter
    out.push_back(Make(KeyOf(uint8_t('a' + ch - 1)).Scan, 0, kCtrl | kAlt));
    return;
  }
  AsciiKey k = ch < 0x80 ? KeyOf(ch) : AsciiKey{0, false};
  if (k.Scan == 0) {  // no Alt form: the Esc key, then the byte as typed
    Simple(kEsc, out);
    Simple(ch, out);
    return;
  }
  uint8_t flags = uint8_t(kAlt | (k.Shifted ? kLeftShift : 0));
  // Alt and the top row 1 ... = give 78h ... 83h.
  uint8_t scan = k.Scan >= 0x02 && k.Scan <= 0x0D ? uint8_t(k.Scan + 0x76) : k.Scan;
  out.push_back(Make(scan, 0, flags));
}

void KeyDecoder::Csi(std::vector<KeyStroke>& out) {
  // held_ is ESC [ body final.
  char final = held_.back();
  std::string body = held_.substr(2, held_.size() - 3);
  if (!body.empty() && body[0] == '[') {  // Linux console F1..F5: ESC [ [ A..E
    if (body.size() == 1 && final >= 'A' && final <= 'E')
      out.push_back(FunctionKey(final - 'A' + 1, 0));
    return;
  }
  int p[3];
  Params(body, p);
  uint8_t flags = ModifierFlags(p[1]);
  Extended key;
  if (CursorFinal(final, key)) {
    out.push_back(ExtendedKey(key, flags));
  } else if (final >= 'P' && final <= 'S') {
    out.push_back(FunctionKey(final - 'P' + 1, flags));
  } else if (final == 'Z') {
    out.push_back(Make(0x0F, 0, kLeftShift));
  } else if (final == '~') {
    switch (p[0]) {
      case 1:
      case 7:
        out.push_back(ExtendedKey(Extended::Home, flags));
        break;
      case 2:
        out.push_back(ExtendedKey(Extended::Ins, flags));
        break;
      case 3:
        out.push_back(ExtendedKey(Extended::Del, flags));
        break;
      case 4:
      case 8:
        out.push_back(ExtendedKey(Extended::End, flags));
        break;
      case 5:
        out.push_back(ExtendedKey(Extended::PgUp, flags));
        break;
      case 6:
        out.push_back(ExtendedKey(Extended::PgDn, flags));
        break;
      case 11:
      case 12:
      case 13:
      case 14:
      case 15:
        out.push_back(FunctionKey(p[0] - 10, flags));
        break;
      case 17:
      case 18:
      case 19:
      case 20:
      case 21:
        out.push_back(FunctionKey(p[0] - 11, flags));
        break;
      case 23:
      case 24:
        out.push_back(FunctionKey(p[0] - 12, flags));
        break;
      default:
        break;  // keys the PC keyboard does not have
    }
  }
  // Anything else is a sequence no PC key sends: dropped.
}

void KeyDecoder::Ss3(std::vector<KeyStroke>& out) {
  // held_ is ESC O [modifier digits] final.
  char final = held_.back();
  int modifier = std::atoi(held_.substr(2, held_.size() - 3).c_str());
  uint8_t flags = ModifierFlags(modifier);
  Extended key;
  if (CursorFinal(final, key)) {
    out.push_back(ExtendedKey(key, flags));
  } else if (final >= 'P' && final <= 'S') {
    out.push_back(FunctionKey(final - 'P' + 1, flags));
  } else if (final == 'M') {  // keypad Enter
    out.push_back(Make(0x1C, 0x0D, flags));
  }
}

void KeyDecoder::Utf8(std::vector<KeyStroke>& out) {
  auto lead = uint8_t(held_[0]);
  char32_t cp = lead >= 0xF0 ? lead & 0x07 : lead >= 0xE0 ? lead & 0x0F : lead & 0x1F;
  for (size_t i = 1; i < held_.size(); ++i) cp = (cp << 6) | (uint8_t(held_[i]) & 0x3F);
  int ch = UnicodeToCp437(cp);
  if (ch >= 0x80) out.push_back(Make(0, uint8_t(ch), 0));
  // Characters the code page lacks cannot be typed.
}

void KeyDecoder::Feed(uint8_t b, int64_t now, std::vector<KeyStroke>& out) {
  last_byte_ns_ = now;
  if (held_.empty()) {
    if (b == kEsc || (b >= 0xC2 && b <= 0xF4)) {
      held_.push_back(char(b));
    } else {
      Simple(b, out);  // includes bytes that cannot start UTF-8: taken as CP437
    }
    return;
  }
  auto first = uint8_t(held_[0]);
  if (first != kEsc) {  // UTF-8
    size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    if ((b & 0xC0) != 0x80) {
      Flush(out);  // not UTF-8 after all: the bytes were CP437
      Feed(b, now, out);
      return;
    }
    held_.push_back(char(b));
    if (held_.size() == need) {
      Utf8(out);
      held_.clear();
    }
    return;
  }
  if (held_.size() == 1) {
    if (b == '[' || b == 'O') {
      held_.push_back(char(b));
    } else if (b == kEsc) {
      Simple(kEsc, out);  // Esc typed twice
    } else {
      held_.clear();
      AltKey(b, out);
    }
    return;
  }
  bool csi = held_[1] == '[';
  if (csi && held_.size() == 2 && b == '[') {  // ESC [ [ : Linux console function keys
    held_.push_back(char(b));
    return;
  }
  if (b >= 0x20 && b <= 0x3F) {
    // Parameters beyond any key's are swallowed up to the final byte.
    if (held_.size() < kLongestSequence) held_.push_back(char(b));
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    held_.push_back(char(b));
    if (held_.size() > kLongestSequence) {
      // no key sends this much: dropped
    } else if (csi) {
      Csi(out);
    } else {
      Ss3(out);
    }
    held_.clear();
    return;
  }
  // A broken sequence: dropped, and the byte read afresh.
  held_.clear();
  Feed(b, now, out);
}

int64_t KeyDecoder::Deadline() const {
  return held_.empty() ? kNever : last_byte_ns_ + kSequenceWaitNs;
}

void KeyDecoder::Flush(std::vector<KeyStroke>& out) {
  if (held_.empty()) return;
  auto first = uint8_t(held_[0]);
  if (first != kEsc) {
    for (char c : held_) Simple(uint8_t(c), out);
  } else if (held_.size() == 1) {
    Simple(kEsc, out);
  } else if (held_.size() == 2) {
    AltKey(uint8_t(held_[1]), out);  // Alt-[ or Alt-Shift-O
  }
  // A longer unfinished sequence is dropped.
  held_.clear();
}

}  // namespace pc
