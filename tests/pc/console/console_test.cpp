#include "pc/console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "pc/console/video.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "tests/pc/machine_fixture.h"

namespace pc::console {
namespace {

class ConsoleTest : public MachineTest {
 protected:
  // Cells by absolute 1-based column and row, as the sysop sees them.
  static uint8_t Char(int col, int row) { return VideoCell(0, row - 1, col - 1)[0]; }
  static uint8_t Attr(int col, int row) { return VideoCell(0, row - 1, col - 1)[1]; }
  static std::string Row(int row, int col = 1, int count = 80) {
    std::string s;
    for (int i = 0; i < count; ++i) s += char(Char(col + i, row));
    return s;
  }
  // Fills the whole screen with '.' in attribute 0x11, to see what a write touched.
  static void FillScreen() {
    for (int row = 0; row < VideoRows(); ++row)
      for (int col = 0; col < VideoColumns(); ++col) {
        VideoCell(0, row, col)[0] = '.';
        VideoCell(0, row, col)[1] = 0x11;
      }
  }
  // The BIOS cursor of page 0 as absolute 1-based column and row.
  static std::pair<int, int> BiosCursor() { return {CursorColumn(0) + 1, CursorRow(0) + 1}; }
};

TEST_F(ConsoleTest, StartsWithTheWholeScreen) {
  WindowRect w = GetWindow();
  EXPECT_EQ(w.Left, 1);
  EXPECT_EQ(w.Top, 1);
  EXPECT_EQ(w.Right, 80);
  EXPECT_EQ(w.Bottom, 25);
  EXPECT_EQ(TextAttr(), 0x07);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  EXPECT_EQ(LastMode(), kColourMode);
  EXPECT_TRUE(DirectVideo());
}

struct WindowCase {
  int left, top, right, bottom;
  bool taken;
};

class WindowTest : public ConsoleTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowTest, OnlyWindowsOnTheScreenAreTaken) {
  const WindowCase& c = GetParam();
  Window(5, 5, 20, 10);
  GotoXY(3, 2);
  Window(c.left, c.top, c.right, c.bottom);
  WindowRect w = GetWindow();
  if (c.taken) {
    EXPECT_EQ(w.Left, c.left);
    EXPECT_EQ(w.Top, c.top);
    EXPECT_EQ(w.Right, c.right);
    EXPECT_EQ(w.Bottom, c.bottom);
    EXPECT_EQ(BiosCursor(), std::make_pair(c.left, c.top));  // homed
  } else {
    EXPECT_EQ(w.Left, 5);
    EXPECT_EQ(w.Bottom, 10);
    EXPECT_EQ(BiosCursor(), std::make_pair(7, 6));  // left where it was
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowTest,
    ::testing::Values(WindowCase{1, 3, 80, 25, true}, WindowCase{80, 25, 80, 25, true},
                      WindowCase{0, 1, 80, 25, false}, WindowCase{1, 1, 81, 25, false},
                      WindowCase{1, 1, 80, 26, false}, WindowCase{10, 5, 9, 8, false},
                      WindowCase{10, 5, 20, 4, false}));

TEST_F(ConsoleTest, CursorIsWindowRelativeAndIsTheBiosCursor) {
  Window(11, 6, 30, 10);
  GotoXY(4, 3);
  EXPECT_EQ(BiosCursor(), std::make_pair(14, 8));
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(WhereY(), 3);
  // Targets outside the window leave the cursor alone.
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {21, 1}, {1, 6}, {-3, 2}}) {
    GotoXY(x, y);
    EXPECT_EQ(WhereX(), 4) << x << "," << y;
    EXPECT_EQ(WhereY(), 3) << x << "," << y;
  }
  // A move through the BIOS is the console's cursor too.
  Registers r;
  r.AX = 0x0200;
  r.DX = 0x060F;  // row 7, column 16 absolute 1-based
  Intr(0x10, r);
  EXPECT_EQ(WhereX(), 6);
  EXPECT_EQ(WhereY(), 2);
  Write("ab");
  EXPECT_EQ(Row(7, 16, 2), "ab");
  EXPECT_EQ(BiosCursor(), std::make_pair(18, 7));
}

// The status bar puts the BIOS cursor on its own rows, above the window, and
// writes there with the console.
TEST_F(ConsoleTest, WritesWhereTheBiosCursorStandsOutsideTheWindow) {
  FillScreen();
  Window(1, 3, 80, 25);
  Registers r;
  r.AX = 0x0200;
  r.DX = 0x0000;  // row 1, column 1
  Intr(0x10, r);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), -1);
  SetTextAttr(0x70);
  Write("bar one");
  ClrEol();
  EXPECT_EQ(Row(1), "bar one" + std::string(73, ' '));
  EXPECT_EQ(Attr(80, 1), 0x70);
  // Wrap follows the window's edges: the last column leads to row 2.
  r.DX = 0x004E;  // row 1, column 79
  Intr(0x10, r);
  Write("xyz");
  EXPECT_EQ(Row(1, 79, 2), "xy");
  EXPECT_EQ(Row(2, 1, 2), "z.");
  EXPECT_EQ(BiosCursor(), std::make_pair(2, 2));
  // Line feeds go down into the window without scrolling it.
  Write("\r\n\n");
  EXPECT_EQ(BiosCursor(), std::make_pair(1, 4));
  EXPECT_EQ(Row(3), std::string(80, '.'));
  EXPECT_EQ(Row(25), std::string(80, '.'));
}

TEST_F(ConsoleTest, WritesWrapAndScrollInsideTheWindowOnly) {
  FillScreen();
  Window(11, 6, 20, 8);  // 10 columns, 3 rows
  ClrScr();
  SetTextAttr(0x1F);
  Write("0123456789abcdefghijABCDEFGHIJ");  // exactly three rows: ends by scrolling
  Write("xy");
  EXPECT_EQ(Row(6, 11, 10), "abcdefghij");
  EXPECT_EQ(Row(7, 11, 10), "ABCDEFGHIJ");
  EXPECT_EQ(Row(8, 11, 10), "xy        ");
  EXPECT_EQ(Attr(20, 8), 0x1F);
  EXPECT_EQ(WhereX(), 3);
  EXPECT_EQ(WhereY(), 3);
  // Around the window nothing moved.
  EXPECT_EQ(Row(5), std::string(80, '.'));
  EXPECT_EQ(Row(9), std::string(80, '.'));
  EXPECT_EQ(Row(6, 1, 10), std::string(10, '.'));
  EXPECT_EQ(Row(7, 21, 60), std::string(60, '.'));
  EXPECT_EQ(Attr(10, 7), 0x11);
}

TEST_F(ConsoleTest, ScrolledInLineTakesTheCurrentAttribute) {
  Window(1, 3, 80, 25);
  GotoXY(1, 23);
  SetTextAttr(0x4E);
  Write("bottom\n");
  EXPECT_EQ(Row(24, 1, 6), "bottom");
  EXPECT_EQ(Char(1, 25), ' ');
  EXPECT_EQ(Attr(1, 25), 0x4E);
  EXPECT_EQ(Attr(80, 25), 0x4E);
  EXPECT_EQ(WhereX(), 7);  // LF keeps the column
  EXPECT_EQ(WhereY(), 23);
}

TEST_F(ConsoleTest, ControlCharacters) {
  Window(21, 2, 40, 5);
  Write("abc\rX");
  EXPECT_EQ(Row(2, 21, 3), "Xbc");
  Write("\b\b\bY");  // BS stops at the window's left edge
  EXPECT_EQ(Row(2, 21, 3), "Ybc");
  Write("\nZ");
  EXPECT_EQ(Row(3, 22, 1), "Z");
  Write("\a");  // a bell shows nothing and moves nothing
  EXPECT_EQ(WhereX(), 3);
  EXPECT_EQ(WhereY(), 2);
  // Other control characters are shown as their glyphs.
  Write(std::string_view("\x1b\x0c\t\0", 4));
  EXPECT_EQ(Row(3, 23, 4), std::string("\x1b\x0c\t\0", 4));
  WriteLine("!");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 3);
}

TEST_F(ConsoleTest, ClearWindowAndClearToEndOfLine) {
  FillScreen();
  Window(5, 4, 14, 6);
  SetTextAttr(0x30);
  GotoXY(4, 2);
  ClrEol();
  EXPECT_EQ(Row(5, 1, 20),
            "......."
            "       "
            "......");
  EXPECT_EQ(Attr(8, 5), 0x30);
  EXPECT_EQ(Attr(15, 5), 0x11);
  EXPECT_EQ(WhereX(), 4);
  ClrScr();
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  for (int row = 4; row <= 6; ++row) {
    EXPECT_EQ(Row(row, 5, 10), std::string(10, ' '));
    EXPECT_EQ(Attr(5, row), 0x30);
    EXPECT_EQ(Row(row, 1, 4), "....");
    EXPECT_EQ(Row(row, 15, 4), "....");
  }
  EXPECT_EQ(Row(3), std::string(80, '.'));
  EXPECT_EQ(Row(7), std::string(80, '.'));
}

// The same picture through video memory and through int 10h; the BIOS route
// really calls the video BIOS.
class OutputRouteTest : public ConsoleTest, public ::testing::WithParamInterface<bool> {
 protected:
  static inline int int10_calls = 0;
  static inline FarPtr bios;
};

TEST_P(OutputRouteTest, DirectVideoAndBiosOutputGiveTheSameScreen) {
  bios = GetVector(0x10);
  int10_calls = 0;
  SetVector(0x10, RegisterRomHandler([](Registers& r) {
              ++int10_calls;
              CallFar(bios, r);
            }));
  SetDirectVideo(GetParam());
  FillScreen();
  Window(3, 20, 12, 22);
  SetTextAttr(0x2C);
  Write("one\r\ntwo three four\r\nfive\r\nsix");
  GotoXY(2, 1);
  ClrEol();
  EXPECT_EQ(Row(20, 3, 10), "f         ");
  EXPECT_EQ(Row(21, 3, 10), "five      ");
  EXPECT_EQ(Row(22, 3, 10), "six       ");
  EXPECT_EQ(Attr(12, 20), 0x2C);
  EXPECT_EQ(Row(19), std::string(80, '.'));
  EXPECT_EQ(Row(23), std::string(80, '.'));
  EXPECT_EQ(Row(20, 13, 5), ".....");
  EXPECT_EQ(BiosCursor(), std::make_pair(4, 20));
  if (GetParam())
    EXPECT_EQ(int10_calls, 0);
  else
    EXPECT_GT(int10_calls, 10);
}

INSTANTIATE_TEST_SUITE_P(Routes, OutputRouteTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Direct" : "Bios"; });

struct TextModeCase {
  const char* name;
  int mode;
  int rows;
  uint16_t segment;
  int last_mode;
};

class TextModeTest : public ConsoleTest, public ::testing::WithParamInterface<TextModeCase> {};

TEST_P(TextModeTest, SetsTheModeAndResetsWindowAndAttribute) {
  const TextModeCase& c = GetParam();
  Window(10, 10, 20, 20);
  SetTextAttr(0x4F);
  TextMode(c.mode);
  EXPECT_EQ(ScreenRows(), c.rows);
  EXPECT_EQ(ScreenColumns(), 80);
  EXPECT_EQ(LastMode(), c.last_mode);
  EXPECT_EQ(VideoSegment(), c.segment);
  WindowRect w = GetWindow();
  EXPECT_EQ(w.Right, 80);
  EXPECT_EQ(w.Bottom, c.rows);
  EXPECT_EQ(TextAttr(), 0x07);
  // The last row is reachable and lands where the adapter shows it.
  GotoXY(1, c.rows);
  Write("Q");
  EXPECT_EQ(Mem().Byte(c.segment, uint16_t((c.rows - 1) * 160)), 'Q');
  EXPECT_EQ(BdaByte(bda::kRowsMinusOne), c.rows - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TextModeTest,
    ::testing::Values(TextModeCase{"Colour", kColourMode, 25, kColourVideoSeg, kColourMode},
                      TextModeCase{"Mono", kMonoMode, 25, kMonoVideoSeg, kMonoMode},
                      TextModeCase{"Colour50", kColourMode + kFont8x8, 50, kColourVideoSeg,
                                   kColourMode + kFont8x8},
                      TextModeCase{"Unknown", 0x13, 25, kColourVideoSeg, kColourMode}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, LastModeSurvivesAWindowAndComesBack) {
  TextMode(kColourMode + kFont8x8);
  int saved = LastMode();
  TextMode(kMonoMode);
  TextMode(saved);
  EXPECT_EQ(ScreenRows(), 50);
  EXPECT_EQ(VideoSegment(), kColourVideoSeg);
}

TEST_F(ConsoleTest, WindowIsCutToAScreenThatShrankBehindItsBack) {
  TextMode(kColourMode + kFont8x8);
  Window(1, 40, 80, 50);
  Registers r;
  r.AX = 0x0003;  // back to 25 rows without the console knowing
  Intr(0x10, r);
  GotoXY(1, 1);
  Write("still here");
  EXPECT_EQ(Row(25, 1, 10), "still here");
  EXPECT_EQ(BiosCursor(), std::make_pair(11, 25));
}

// Text is scanned eight bytes at a time for the first byte below a limit:
// every position of it in a word, bytes of 80h and above around it (they
// must not look small), and ends that cut a word.
TEST(FirstBelowTest, FindsTheFirstSmallByteWhereverItStands) {
  for (uint8_t limit : {uint8_t(0x0E), uint8_t(0x1C)}) {
    for (uint8_t filler : {uint8_t('a'), uint8_t(0x80), uint8_t(0xFF), uint8_t(limit)}) {
      for (size_t at = 0; at <= 24; ++at) {
        uint8_t text[24];
        std::fill(std::begin(text), std::end(text), filler);
        if (at < 24) text[at] = uint8_t(limit - 1);
        if (at + 3 < 24) text[at + 3] = 0;  // a later one does not count
        for (size_t from : {size_t(0), size_t(1), size_t(7)}) {
          for (size_t end : {size_t(24), size_t(17), size_t(9)}) {
            SCOPED_TRACE(testing::Message() << "limit " << int(limit) << " filler " << int(filler)
                                            << " at " << at << " from " << from << " end " << end);
            size_t naive = from;
            while (naive < end && text[naive] >= limit) ++naive;
            EXPECT_EQ(FirstBelow(text, from, end, limit), naive);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace pc::console
