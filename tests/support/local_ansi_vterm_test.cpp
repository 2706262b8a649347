// The local ANSI writer against a reference terminal (libvterm): the same
// bytes on an 80x25 window and on an 80x25 vterm screen give the same cells,
// characters and colours, and the same cursor.
//
// The writer differs from a standard terminal on purpose in a few places, and
// the streams here stay clear of them (the writer's own tests check each):
//  - ESC[K and ESC[J without a parameter erase the whole line / the whole
//    window; the streams always give the parameter;
//  - ESC[2J also homes the cursor; the streams follow it with a position;
//  - a cursor target outside the window leaves the cursor where it is (a
//    terminal clamps it to the edge); the streams move only inside;
//  - writing the last column wraps at once (a terminal waits for the next
//    character); the streams never stop right after the last column;
//  - a line feed scrolls in a black background (a terminal uses the current
//    one); the streams scroll by line feed only on a black background;
//  - bold is bright and applies to the shown foreground even under reverse,
//    blink is the background's bright bit, 4 and 6 mean bold and blink, and
//    8 is attribute 0; the streams use 1 and 5 only without reverse, and
//    neither 4, 6, 8 nor the codes the writer ignores (22..25, 39, 49);
//  - under reverse a terminal erases in the unreversed colours; the streams
//    neither erase nor scroll while reverse is on.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pc/console/console.h"
#include "pc/console/cp437.h"
#include "pc/console/video.h"
#include "pc/machine.h"
#include "support/local_ansi.h"
#include "tests/vterm_screen.h"

namespace kit {
namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;

class ReferenceTerminal {
 public:
  // The terminal reads UTF-8: CP437 characters go to it as their glyphs. It
  // saves and restores the cursor with ESC 7 and ESC 8; the writer's ESC[s
  // and ESC[u keep only the position, so streams restore with the pen they saved.
  void Feed(const std::string& bytes) {
    std::string utf8;
    for (size_t i = 0; i < bytes.size(); ++i) {
      uint8_t c = uint8_t(bytes[i]);
      if (c == 27 && bytes.compare(i, 3, "\x1b[s") == 0) {
        utf8 +=
            "\x1b"
            "7";
        i += 2;
      } else if (c == 27 && bytes.compare(i, 3, "\x1b[u") == 0) {
        utf8 +=
            "\x1b"
            "8";
        i += 2;
      } else if (c >= 0x80) {
        pc::AppendCp437AsUtf8(c, utf8);
      } else {
        utf8 += char(c);
      }
    }
    screen_.Feed(utf8);
  }

  std::pair<uint8_t, uint8_t> Cell(int row, int col) const { return screen_.Cell(row, col); }
  std::pair<int, int> Cursor() const { return screen_.Cursor(); }

 private:
  test_util::VtermScreen screen_{kRows, kColumns, true};
};

std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == 27)
      out += "\\e";
    else if (c < 32 || c > 126) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else
      out += char(c);
  }
  return out;
}

class VtermDiffTest : public ::testing::Test {
 protected:
  void SetUp() override { Reboot(); }
  void TearDown() override { pc::Shutdown(); }
  void Reboot() {
    static char* no_env[] = {nullptr};
    pc::Boot(1, argv_, no_env);
    ResetAnsiWriter();
  }

  // The first difference between the writer's screen and the reference's,
  // or "" when they agree. Blanks compare by background colour only, since a
  // space shows neither its foreground nor its blink.
  static std::string Difference(const ReferenceTerminal& ref) {
    for (int row = 0; row < kRows; ++row)
      for (int col = 0; col < kColumns; ++col) {
        const uint8_t* cell = pc::VideoCell(0, row, col);
        auto [ch, attr] = ref.Cell(row, col);
        bool blank = ch == ' ' && cell[0] == ' ';
        uint8_t mask = blank ? 0x70 : 0xFF;
        if (cell[0] != ch || (cell[1] & mask) != (attr & mask)) {
          char text[120];
          std::snprintf(text, sizeof text,
                        "cell %d,%d: writer '%c' attr %02Xh, reference '%c' attr %02Xh", col + 1,
                        row + 1, cell[0], cell[1], ch, attr);
          return text;
        }
      }
    std::pair<int, int> ours{pc::console::WhereX(), pc::console::WhereY()};
    if (ours != ref.Cursor())
      return "cursor: writer " + std::to_string(ours.first) + "," + std::to_string(ours.second) +
             ", reference " + std::to_string(ref.Cursor().first) + "," +
             std::to_string(ref.Cursor().second);
    return "";
  }

  // Hands bytes to the writer: as whole texts, the way Print does (a
  // sequence may be split between texts), or one character at a time.
  static void Write(const std::string& bytes, bool whole_texts) {
    if (!whole_texts) {
      for (char c : bytes) LocalAnsiWriteChar(uint8_t(c));
      return;
    }
    for (size_t at = 0; at < bytes.size(); at += 255) LocalAnsiWrite(Text(bytes.substr(at, 255)));
  }

  // Feeds the pieces to both, both ways, and compares; on a difference,
  // replays them one by one to name the piece where the two screens part.
  void ExpectSameScreen(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& p : pieces) all += p;
    for (bool whole_texts : {true, false}) {
      Reboot();
      Write(all, whole_texts);
      ReferenceTerminal ref;
      ref.Feed(all);
      if (!Difference(ref).empty()) return Locate(pieces, whole_texts);
    }
  }

  void Locate(const std::vector<std::string>& pieces, bool whole_texts) {
    Reboot();
    ReferenceTerminal step;
    std::string before;
    for (const std::string& p : pieces) {
      Write(p, whole_texts);
      step.Feed(p);
      std::string diff = Difference(step);
      if (!diff.empty()) {
        ADD_FAILURE() << (whole_texts ? "as whole texts, " : "by characters, ") << diff
                      << "\nafter: " << Escaped(p) << "\nfollowing: "
                      << Escaped(before.substr(before.size() > 300 ? before.size() - 300 : 0));
        return;
      }
      before += p;
    }
    ADD_FAILURE() << "the screens differ only when the stream comes at once: " << Escaped(before);
  }

  char name_[8] = "DOOR";
  char* argv_[2] = {name_, nullptr};
};

// Random streams that keep to what both terminals agree on. The generator
// follows the cursor and the pen only as far as it needs to stay clear of the
// differences listed at the top.
class StreamGenerator {
 public:
  explicit StreamGenerator(uint32_t seed) : rng_(seed) {}

  std::vector<std::string> Next(int ops) {
    x_ = y_ = 1;
    saved_ = false;
    bold_ = blink_ = reverse_ = false;
    base_fg_black_ = false;
    base_bg_black_ = true;
    shown_bg_black_ = true;
    std::vector<std::string> pieces;
    for (int i = 0; i < ops; ++i) pieces.push_back(Op());
    return pieces;
  }

 private:
  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Rand(1, 100) <= percent; }
  static std::string Csi(const std::string& params, char final) { return "\x1b[" + params + final; }
  // A count parameter: usually a number, sometimes empty or 0 (both mean 1).
  std::string Count(int n) {
    if (n == 1 && Chance(30)) return Chance(50) ? "" : "0";
    return std::to_string(n);
  }

  void LineDown() {
    if (y_ < kRows) ++y_;
  }

  std::string Text() {
    std::string s;
    // Stop before the last column, or go at least one character past it.
    int room = kColumns - x_;
    bool wrap = !reverse_ && Chance(10);
    int n = wrap ? Rand(room + 2, room + 60) : Rand(0, std::min(room, 30));
    for (int i = 0; i < n; ++i) {
      s += char(Rand(32, 126));
      if (++x_ > kColumns) {
        x_ = 1;
        LineDown();
      }
    }
    return s;
  }

  std::string Controls() {
    switch (Rand(0, 3)) {
      case 0:
        x_ = 1;
        return "\r";
      case 1:
        if (x_ > 1) --x_;
        return "\b";
      default:
        if (y_ == kRows && (!shown_bg_black_ || reverse_)) {
          x_ = 1;
          return "\r";
        }
        LineDown();
        if (Chance(70)) {
          x_ = 1;
          return "\r\n";
        }
        return "\n";
    }
  }

  std::string Move() {
    switch (Rand(0, 5)) {
      case 0: {
        int n = Rand(1, 30);
        y_ = std::max(1, y_ - n);
        return Csi(Count(n), 'A');
      }
      case 1: {
        if (y_ == kRows) return "";
        int n = Rand(1, kRows - y_);
        y_ += n;
        return Csi(Count(n), 'B');
      }
      case 2: {
        if (x_ == kColumns) return "";
        int n = Rand(1, kColumns - x_);
        x_ += n;
        return Csi(Count(n), 'C');
      }
      case 3: {
        int n = Rand(1, 90);
        x_ = std::max(1, x_ - n);
        return Csi(Count(n), 'D');
      }
      default: {
        int row = Rand(0, kRows);
        int col = Rand(0, kColumns);
        y_ = std::max(row, 1);
        x_ = std::max(col, 1);
        char final = Chance(20) ? 'f' : 'H';
        if (col <= 1 && Chance(40))
          return Csi(row == 1 && Chance(50) ? "" : std::to_string(row), final);
        if (row <= 1 && Chance(40)) return Csi(";" + std::to_string(col), final);
        return Csi(std::to_string(row) + ";" + std::to_string(col), final);
      }
    }
  }

  std::string Erase() {
    if (reverse_) return "";
    switch (Rand(0, 5)) {
      case 0:
        return Csi("0", 'K');
      case 1:
        return Csi("1", 'K');
      case 2:
        return Csi("2", 'K');
      case 3:
        return Csi("0", 'J');
      case 4:
        return Csi("1", 'J');
      default: {
        int row = Rand(1, kRows);
        int col = Rand(1, kColumns);
        x_ = col;
        y_ = row;
        return Csi("2", 'J') + Csi(std::to_string(row) + ";" + std::to_string(col), 'H');
      }
    }
  }

  std::string Sgr() {
    std::string params;
    int count = Rand(1, 4);
    for (int i = 0; i < count; ++i) {
      std::string p;
      switch (Rand(0, 7)) {
        case 0:
          p = "0";
          bold_ = blink_ = reverse_ = false;
          base_fg_black_ = false;
          base_bg_black_ = true;
          break;
        case 1:
          if (reverse_) continue;
          p = "1";
          bold_ = true;
          break;
        case 2:
          if (reverse_) continue;
          p = "5";
          blink_ = true;
          break;
        case 3:
          if (bold_ || blink_) continue;
          p = "7";
          reverse_ = true;
          break;
        case 4:
          p = "27";
          reverse_ = false;
          break;
        case 5:
        case 6: {
          int c = Rand(0, 7);
          p = std::to_string(30 + c);
          base_fg_black_ = c == 0;
          break;
        }
        default: {
          int c = Rand(0, 7);
          p = std::to_string(40 + c);
          base_bg_black_ = c == 0;
          break;
        }
      }
      if (!params.empty()) params += ";";
      params += p;
    }
    if (params.empty()) return "";
    pen_saved_ = false;
    shown_bg_black_ = reverse_ ? base_fg_black_ : base_bg_black_;
    return Csi(params, 'm');
  }

  std::string Op() {
    int pick = Rand(0, 99);
    if (pick < 35) return Text();
    if (pick < 50) return Controls();
    if (pick < 70) return Move();
    if (pick < 78) return Erase();
    if (pick < 96) return Sgr();
    if (pick < 98) return Csi("?25", Chance(50) ? 'l' : 'h');
    return SaveOrRestore();
  }

  std::string SaveOrRestore() {
    if (!saved_ || !pen_saved_ || Chance(30)) {
      saved_ = true;
      pen_saved_ = true;
      saved_x_ = x_;
      saved_y_ = y_;
      return Csi("", 's');
    }
    x_ = saved_x_;
    y_ = saved_y_;
    return Csi("", 'u');
  }

  std::mt19937 rng_;
  int x_ = 1, y_ = 1;
  bool saved_ = false;
  bool pen_saved_ = false;  // no SGR since the save
  int saved_x_ = 1, saved_y_ = 1;
  bool bold_ = false, blink_ = false, reverse_ = false;
  bool base_fg_black_ = false, base_bg_black_ = true, shown_bg_black_ = true;
};

TEST_F(VtermDiffTest, RandomStreamsGiveTheSameScreen) {
  StreamGenerator gen(20261222);
  for (int i = 0; i < 300 && !HasFailure(); ++i) ExpectSameScreen(gen.Next(120));
}

// Hand-made screens of the kind boards send: a framed title in colours, a
// colour chart placed by absolute positions, and a menu drawn with relative
// moves, saved positions and line erases above a scrolling log.
// A stream kept as the pieces it was written in, to name the one that differs.
struct Pieces : std::vector<std::string> {
  Pieces& operator+=(const std::string& piece) {
    push_back(piece);
    return *this;
  }
};

Pieces FramedTitle() {
  Pieces s;
  s += "\x1b[2J\x1b[1;1H\x1b[0;1;33;44m";
  s += "\xda" + std::string(40, '\xc4') + "\xbf";
  for (int row = 2; row <= 6; ++row) {
    s += "\x1b[" + std::to_string(row) + ";1H\xb3\x1b[" + std::to_string(row) + ";42H\xb3";
  }
  s += "\x1b[7;1H\xc0" + std::string(40, '\xc4') + "\xd9";
  s += "\x1b[3;10H\x1b[1;37mTHE  GRAND  NODE\x1b[5;8H\x1b[0;36;44mfor callers of good will";
  s += "\x1b[0m\x1b[9;1H\xb0\xb1\xb2\xdb Press any key \xdb\xb2\xb1\xb0\r\n";
  return s;
}

Pieces ColourChart() {
  Pieces s;
  s += "\x1b[0m\x1b[2J\x1b[H";
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 8; ++fg) {
      s += "\x1b[" + std::to_string(bg + 3) + ";" + std::to_string(fg * 9 + 2) + "H";
      s += "\x1b[0;" + std::string(fg % 2 ? "1;" : "") + std::to_string(30 + fg) + ";" +
           std::to_string(40 + bg) + "m";
      s += " " + std::to_string(bg) + std::to_string(fg) + " ";
    }
  s += "\x1b[0m\x1b[12;1H\x1b[5;31mblinking\x1b[0m \x1b[7mreversed\x1b[27m back\r\n";
  return s;
}

Pieces MenuAndLog() {
  Pieces s;
  s += "\x1b[0m\x1b[2J\x1b[H\x1b[1;32mMain menu\x1b[0m\r\n\r\n";
  const char* items[] = {"[F]iles", "[M]essages", "[D]oors", "[G]oodbye"};
  for (const char* item : items) s += "\x1b[5C\x1b[36m" + std::string(item) + "\x1b[0m\r\n";
  s += "\x1b[s";
  s += "\x1b[2;30H\x1b[1;31mNew mail!\x1b[0m";
  s += "\x1b[u";
  s += "\x1b[3A\x1b[20Cerased soon\x1b[11D\x1b[0K\x1b[B\x1b[4Dx\x1b[1K";
  s += "\x1b[24;1H";
  for (int i = 0; i < 8; ++i) s += "\x1b[0;33mlog line " + std::to_string(i) + "\x1b[0m\r\n";
  s += "\x1b[1;44m\x1b[10;1H\x1b[2K\x1b[10;60Hstatus\x1b[0m";
  return s;
}

TEST_F(VtermDiffTest, BoardScreensGiveTheSameScreen) {
  for (const auto& screen : {FramedTitle(), ColourChart(), MenuAndLog()}) ExpectSameScreen(screen);
}

}  // namespace
}  // namespace kit
