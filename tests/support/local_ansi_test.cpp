/*
 * Feeds byte strings to the local ANSI writer and checks what they leave in video memory, the
 * cursor, the text attribute and the speaker. Tables of cases cover erasing, cursor moves, plain
 * text, broken sequences and colours; single tests cover text windows, sequences split over
 * several texts, the bell and the cursor shape. Every fixture here builds on LocalAnsiTest, which
 * boots the machine and resets the writer before each test, because a half-read sequence and the
 * colours carry over from one write to the next.
 */
#include "support/local_ansi.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pc/console/console.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
#include "tests/pc/console/speaker_watch.h"
#include "tests/support/local_ansi_fixture.h"

namespace kit {
namespace {

namespace con = pc::console;

// What a stretch of a row must hold afterwards: `text` from `col`, and, when
// `attr` is not -1, that attribute in its first cell.
struct RowCheck {
  // Absolute screen position, 1-based, as the fixture's Row and Attr take it; the cursor values in
  // ScreenCase count from the window's corner instead.
  int row;
  int col;
  std::string text;
  int attr = -1;
};

struct ScreenCase {
  // Also becomes the last part of the test's name, so it may hold only letters, digits and
  // underscores and must be unique within its suite.
  const char* name;
  int x, y;  // cursor before, window-relative
  uint8_t attr;
  const char* input;
  int want_x, want_y;
  std::vector<RowCheck> rows;
  // googletest finds this by argument lookup and prints the name instead of the struct's raw
  // bytes.
  friend void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }
};

// LocalAnsiTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ScreenCaseTest : public LocalAnsiTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenCaseTest, LeavesTheScreenCursorAndAttribute) {
  const ScreenCase& c = GetParam();
  // Dots in attribute 0x11 make each cell the input touches stand out. FillScreen writes video
  // memory directly, so it moves neither the cursor nor the text attribute, which are set next.
  FillScreen();
  con::GotoXY(c.x, c.y);
  con::SetTextAttr(c.attr);
  Feed(c.input);
  EXPECT_EQ(con::WhereX(), c.want_x);
  EXPECT_EQ(con::WhereY(), c.want_y);
  for (const RowCheck& r : c.rows) {
    EXPECT_EQ(Row(r.row, r.col, int(r.text.size())), r.text) << "row " << r.row;
    if (r.attr >= 0) {
      EXPECT_EQ(Attr(r.col, r.row), r.attr) << "row " << r.row;
    }
  }
}

// A full 80-column row as FillScreen leaves it, and one that has been erased.
const std::string kDots(80, '.');
const std::string kBlank(80, ' ');

// A missing parameter acts as 2 here, not as 0: the whole window for J, the whole line for K. The
// cursor's own cell belongs to both partial erases: from column 40, form 0 clears 40 to 80 (41
// cells) and form 1 clears 1 to 40. Erased cells take the current attribute, and only the full J
// moves the cursor. Clearing the cell at column 80 of row 25 must not scroll, so row 24 keeps its
// dots.
INSTANTIATE_TEST_SUITE_P(
    Erase, ScreenCaseTest,
    ::testing::Values(
        ScreenCase{"Erase2JClearsTheWindowAndHomes",
                   10,
                   10,
                   0x1E,
                   "\x1b[2J",
                   1,
                   1,
                   {{1, 1, kBlank, 0x1E}, {25, 1, kBlank, 0x1E}}},
        ScreenCase{"EraseJWithoutParameterIsLike2J",
                   10,
                   10,
                   0x07,
                   "\x1b[J",
                   1,
                   1,
                   {{1, 1, kBlank}, {10, 1, kBlank}, {25, 1, kBlank}}},
        ScreenCase{"Erase0JFromCursorToRow25",
                   40,
                   10,
                   0x1E,
                   "\x1b[0J",
                   40,
                   10,
                   {{9, 1, kDots},
                    {10, 1, std::string(39, '.')},
                    {10, 40, std::string(41, ' '), 0x1E},
                    {11, 1, kBlank, 0x1E},
                    {25, 1, kBlank}}},
        ScreenCase{"Erase1JFromHomeToCursor",
                   40,
                   10,
                   0x1E,
                   "\x1b[1J",
                   40,
                   10,
                   {{1, 1, kBlank, 0x1E},
                    {9, 1, kBlank},
                    {10, 1, std::string(40, ' '), 0x1E},
                    {10, 41, std::string(40, '.')},
                    {11, 1, kDots}}},
        ScreenCase{
            "Erase3JDoesNothing", 40, 10, 0x07, "\x1b[3J", 40, 10, {{1, 1, kDots}, {10, 1, kDots}}},
        ScreenCase{"EraseKWithoutParameterErasesTheWholeLine",
                   40,
                   10,
                   0x2F,
                   "\x1b[K",
                   40,
                   10,
                   {{9, 1, kDots}, {10, 1, kBlank, 0x2F}, {11, 1, kDots}}},
        ScreenCase{"Erase0KFromCursor",
                   40,
                   10,
                   0x2F,
                   "\x1b[0K",
                   40,
                   10,
                   {{10, 1, std::string(39, '.')}, {10, 40, std::string(41, ' '), 0x2F}}},
        ScreenCase{"Erase1KToCursor",
                   40,
                   10,
                   0x2F,
                   "\x1b[1K",
                   40,
                   10,
                   {{10, 1, std::string(40, ' '), 0x2F}, {10, 41, std::string(40, '.')}}},
        ScreenCase{"Erase1KAtTheLastColumnDoesNotScroll",
                   80,
                   25,
                   0x07,
                   "\x1b[1K",
                   80,
                   25,
                   {{24, 1, kDots}, {25, 1, kBlank}}},
        ScreenCase{"Erase2KWholeLine", 40, 10, 0x2F, "\x1b[2K", 40, 10, {{10, 1, kBlank, 0x2F}}},
        ScreenCase{"Erase5KDoesNothing", 40, 10, 0x2F, "\x1b[5K", 40, 10, {{10, 1, kDots}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Left and up stop at the edge, but right, down and position are refused whole when the target
// lies outside: 78 + 2 reaches 80, while 78 + 5 leaves the cursor at 78. Missing and zero both
// count as 1. Only five digits of a number are read, so 0000012 is 00000, hence 1, and moves from
// 70 to 71. Cases with an empty row list check the cursor and nothing else.
INSTANTIATE_TEST_SUITE_P(
    CursorMoves, ScreenCaseTest,
    ::testing::Values(
        ScreenCase{"RightPastTheEdgeStays", 78, 10, 7, "\x1b[5C", 78, 10, {{10, 1, kDots}}},
        ScreenCase{"RightToTheEdge", 78, 10, 7, "\x1b[2C", 80, 10, {}},
        ScreenCase{"RightWithoutParameter", 78, 10, 7, "\x1b[C", 79, 10, {}},
        ScreenCase{"RightZeroIsOne", 78, 10, 7, "\x1b[0C", 79, 10, {}},
        ScreenCase{"LeftStopsAtColumnOne", 78, 10, 7, "\x1b[99D", 1, 10, {}},
        ScreenCase{"Left", 78, 10, 7, "\x1b[10D", 68, 10, {}},
        ScreenCase{"UpStopsAtRowOne", 78, 10, 7, "\x1b[20A", 78, 1, {}},
        ScreenCase{"Up", 78, 10, 7, "\x1b[3A", 78, 7, {}},
        ScreenCase{"DownToTheBottom", 78, 10, 7, "\x1b[15B", 78, 25, {}},
        ScreenCase{"DownPastTheBottomStays", 78, 10, 7, "\x1b[16B", 78, 10, {}},
        ScreenCase{"Position", 78, 10, 7, "\x1b[5;10H", 10, 5, {}},
        ScreenCase{"PositionWithF", 78, 10, 7, "\x1b[12;3f", 3, 12, {}},
        ScreenCase{"PositionHome", 78, 10, 7, "\x1b[H", 1, 1, {}},
        ScreenCase{"PositionMissingRow", 78, 10, 7, "\x1b[;5H", 5, 1, {}},
        ScreenCase{"PositionZeroIsOne", 78, 10, 7, "\x1b[0;0H", 1, 1, {}},
        ScreenCase{"PositionBelowTheWindowStays", 78, 10, 7, "\x1b[26;1H", 78, 10, {}},
        ScreenCase{"PositionRightOfTheWindowStays", 78, 10, 7, "\x1b[1;81H", 78, 10, {}},
        ScreenCase{"NumberTooLargeCountsAsMissing", 78, 10, 7, "\x1b[99999C", 79, 10, {}},
        ScreenCase{"DigitsAfterTheFifthAreDropped", 70, 10, 7, "\x1b[0000012C", 71, 10, {}},
        ScreenCase{"SaveAndRestore", 78, 10, 7, "\x1b[s\x1b[1;1HX\x1b[u", 78, 10, {{1, 1, "X."}}},
        ScreenCase{"PrivateModesAreIgnored",
                   78,
                   10,
                   7,
                   "\x1b[?25l\x1b[=3h\x1b[?7h",
                   78,
                   10,
                   {{10, 1, kDots}}}),
    [](const auto& info) { return std::string(info.param.name); });

// In the first case X replaces 'a', the second backspace finds the cursor already at column 1 and
// stays, and Y replaces X, which leaves "Ybc". A character in column 80 moves the cursor to the
// next row at once, without waiting for another one. The scrolled-in row keeps only the foreground
// half of the attribute: 0x9E becomes 0x0E.
INSTANTIATE_TEST_SUITE_P(
    PlainText, ScreenCaseTest,
    ::testing::Values(
        ScreenCase{"CarriageReturnAndBackspace", 1, 1, 7, "abc\rX\b\bY", 2, 1, {{1, 1, "Ybc."}}},
        ScreenCase{"WrapAtTheLastColumnIsImmediate",
                   80,
                   1,
                   0x1F,
                   "A",
                   1,
                   2,
                   {{1, 80, "A", 0x1F}, {2, 1, "."}}},
        ScreenCase{"LineFeedKeepsTheColumn", 5, 3, 7, "\n", 5, 4, {{3, 1, kDots}}},
        ScreenCase{"LineFeedAtTheBottomScrollsInABlackBackground",
                   5,
                   25,
                   0x9E,
                   "ab\n",
                   7,
                   25,
                   {{24, 1, "....ab...."}, {25, 1, kBlank, 0x0E}, {25, 80, " ", 0x0E}}},
        ScreenCase{"FormFeedClearsTheWindow",
                   5,
                   5,
                   0x30,
                   "\x0c",
                   1,
                   1,
                   {{1, 1, kBlank, 0x30}, {25, 1, kBlank}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A sequence that breaks is shown as text, but only its first ten characters are kept for that.
// With six parameters the fifth semicolon breaks it: ESC, '[' and "1;2;3;4;" are the ten, the 5 is
// lost, and "6m" follows as plain text, which puts the cursor in column 13. In these literals a
// hex escape swallows any hex digits after it, so a letter from a to f must not directly follow
// \x1b.
INSTANTIATE_TEST_SUITE_P(
    BrokenSequences, ScreenCaseTest,
    ::testing::Values(
        ScreenCase{"EscapeWithoutBracketIsShown", 1, 1, 7, "\x1bx", 3, 1, {{1, 1, "\x1bx."}}},
        ScreenCase{"TwoSemicolonsInARow", 1, 1, 7, "\x1b[;;H", 6, 1, {{1, 1, "\x1b[;;H."}}},
        ScreenCase{"SixthParameterShowsTheFirstTenCharacters",
                   1,
                   1,
                   7,
                   "\x1b[1;2;3;4;5;6m",
                   13,
                   1,
                   {{1, 1, "\x1b[1;2;3;4;6m.", 7}}},
        ScreenCase{"OnlyTenCharactersAreKept",
                   1,
                   1,
                   7,
                   "\x1b[123456789;;",
                   11,
                   1,
                   {{1, 1, "\x1b[12345678."}}},
        ScreenCase{"UnknownFinalIsShown", 1, 1, 7, "\x1b[5X", 5, 1, {{1, 1, "\x1b[5X."}}},
        ScreenCase{
            "FormFeedAsFinalClearsAfterShowing", 9, 9, 7, "\x1b[\x0c", 1, 1, {{9, 1, kBlank}}},
        ScreenCase{"EscapeEscapeIsShownAndTheRestIsText",
                   1,
                   1,
                   7,
                   "\x1b\x1b[31mA",
                   8,
                   1,
                   {{1, 1, "\x1b\x1b[31mA."}}},
        ScreenCase{"WriterStartsOverAfterABrokenSequence",
                   1,
                   1,
                   7,
                   "\x1bx\x1b[31mA",
                   4,
                   1,
                   {{1, 1, "\x1bxA.", 7}, {1, 3, "A", 0x04}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SgrCase {
  const char* name;
  // Attribute bytes: bits 0-2 foreground, bit 3 bright, bits 4-6 background, bit 7 blink.
  uint8_t before;
  const char* input;
  uint8_t after;
  friend void PrintTo(const SgrCase& c, std::ostream* os) { *os << c.name; }
};

class SgrTest : public LocalAnsiTest, public ::testing::WithParamInterface<SgrCase> {};

TEST_P(SgrTest, SetsTheTextAttribute) {
  const SgrCase& c = GetParam();
  con::SetTextAttr(c.before);
  Feed(c.input);
  // The Z shows that the new attribute reaches written cells and not just the console's setting.
  // It lands in the first cell only if the sequence printed nothing and left the cursor alone.
  Feed("Z");
  EXPECT_EQ(con::TextAttr(), c.after);
  EXPECT_EQ(Attr(1, 1), c.after);
  EXPECT_EQ(Row(1, 1, 2), "Z ");  // nothing of the sequence was shown
}

// Bright set by a sequence is remembered and survives a colour change: 1 then 34 gives 0x09.
// Bright that was merely in the attribute beforehand is dropped by a new foreground: 0x1C with 37
// gives 0x17. Reverse is remembered too, and colours are applied before the swap: red on black is
// 0x04, shown as 0x40, and a following 32 gives 0x20. Bold under reverse brightens the visible
// foreground, hence 0x48.
INSTANTIATE_TEST_SUITE_P(
    Sgr, SgrTest,
    ::testing::Values(SgrCase{"BoldRedKeepsTheBackground", 0x17, "\x1b[1;31m", 0x1C},
                      SgrCase{"ResetBoldBlue", 0x4E, "\x1b[0;1;44m", 0x1F},
                      SgrCase{"ReverseSwapsHalves", 0x07, "\x1b[0;31m\x1b[7m", 0x40},
                      SgrCase{"ColourUnderReverseIsSetBeforeSwapping", 0x07,
                              "\x1b[0;31m\x1b[7m\x1b[32m", 0x20},
                      SgrCase{"ReverseOff", 0x07, "\x1b[0;31m\x1b[7m\x1b[27m", 0x04},
                      SgrCase{"BoldUnderReverseBrightensTheShownForeground", 0x07,
                              "\x1b[0;31m\x1b[7m\x1b[1m", 0x48},
                      SgrCase{"EmptyIsReset", 0x4E, "\x1b[m", 0x07},
                      SgrCase{"ZeroIsReset", 0xCE, "\x1b[0m", 0x07},
                      SgrCase{"EmptyLastParameterIsReset", 0x07, "\x1b[1;m", 0x07},
                      SgrCase{"BlinkBrown", 0x07, "\x1b[5;33m", 0x86},
                      SgrCase{"RapidBlinkIsBlink", 0x07, "\x1b[6m", 0x87},
                      SgrCase{"UnderlineIsBold", 0x07, "\x1b[4m", 0x0F},
                      SgrCase{"BackgroundDropsBlinkKeepsBright", 0x8C, "\x1b[45m", 0x5C},
                      SgrCase{"ForegroundDropsBright", 0x1C, "\x1b[37m", 0x17},
                      SgrCase{"BoldOutlivesAColourChange", 0x07, "\x1b[1m\x1b[34m", 0x09},
                      SgrCase{"Hidden", 0x1F, "\x1b[8m", 0x00},
                      SgrCase{"UnknownChangesNothing", 0x1F, "\x1b[99;22;39m", 0x1F}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalAnsiTest, PositionsAreRelativeToTheTextWindow) {
  con::Window(1, 3, 80, 25);
  Feed("\x1b[1;1HA\x1b[23;80H");
  EXPECT_EQ(Char(1, 3), 'A');
  // Counted from 0 on the whole screen: window row 23 is screen row 25, so 24.
  EXPECT_EQ(pc::CursorRow(0), 24);
  EXPECT_EQ(pc::CursorColumn(0), 79);
  Feed("\x1b[24;1H");  // row 24 of a 23-row window: refused
  EXPECT_EQ(con::WhereY(), 23);
  // The erase area is 80 x 25 from the window's corner; rows past the
  // window are left alone, and the status rows above it are never touched.
  FillScreen();
  Feed("\x1b[20;1H\x1b[0J");  // window row 20 is screen row 22
  EXPECT_EQ(Row(1), kDots);
  EXPECT_EQ(Row(21), kDots);
  EXPECT_EQ(Row(22), kBlank);
  EXPECT_EQ(Row(25), kBlank);
  FillScreen();
  // Window row 2 is screen row 4. Row 3 goes blank completely and row 4 up to and including column
  // 5, so its sixth cell is still a dot.
  Feed("\x1b[2;5H\x1b[1J");
  EXPECT_EQ(Row(2), kDots);
  EXPECT_EQ(Row(3), kBlank);
  EXPECT_EQ(Row(4, 1, 6), "     .");
}

// Blanks written through the console would wrap at the window's right edge and scroll at its last
// cell. Rows 7 and 8 show that nothing shifted, and the cells at column 31 and in row 9 that
// nothing spilled out of the window.
TEST_F(LocalAnsiTest, ErasingInANarrowWindowNeverScrollsIt) {
  FillScreen();
  con::Window(11, 5, 30, 8);  // 20 columns, 4 rows
  Feed("\x1b[4;20H\x1b[1K");  // bottom right corner: to the cursor is the whole row
  EXPECT_EQ(Row(8, 11, 20), std::string(20, ' '));
  EXPECT_EQ(Row(7, 11, 20), std::string(20, '.'));
  EXPECT_EQ(Row(8, 31, 5), ".....");
  EXPECT_EQ(con::WhereX(), 20);
  EXPECT_EQ(con::WhereY(), 4);
  // Window column 5, row 2 is screen column 15, row 6: four dots stay in front of the cursor and
  // 16 cells are cleared.
  Feed("\x1b[2;5H\x1b[0J");
  EXPECT_EQ(Row(6, 11, 20), "...." + std::string(16, ' '));
  EXPECT_EQ(Row(7, 11, 20), std::string(20, ' '));
  EXPECT_EQ(Row(5, 11, 20), std::string(20, '.'));
  EXPECT_EQ(Row(9), kDots);
  EXPECT_EQ(Row(6, 31, 50), std::string(50, '.'));
}

TEST_F(LocalAnsiTest, WholeTextsGoThroughTheStateMachine) {
  // A sequence split over two texts is still one sequence.
  LocalAnsiWrite(Text("\x1b[1;3"));
  LocalAnsiWrite(Text("4mOK"));
  EXPECT_EQ(Row(1, 1, 3), "OK ");
  // Parameters 1 and 34 were joined across the two texts: bright blue on black.
  EXPECT_EQ(Attr(1, 1), 0x09);
  ResetAnsiWriter();  // forgets a half sequence, keeps the colours
  LocalAnsiWrite(Text("\x1b[4"));
  ResetAnsiWriter();
  // Had the "4" survived the reset, this would finish 41 and set a red background; instead "1m!"
  // is printed, still in 0x09.
  LocalAnsiWrite(Text("1m!"));
  EXPECT_EQ(Row(1, 3, 3), "1m!");
  EXPECT_EQ(Attr(3, 1), 0x09);
}

// At the bottom row the line feed scrolls in a blank row on a black background, 0x0F, and must
// then restore the caller's 0x4F. The x in column 1 is written after that and shows the restored
// value, while column 2 still shows the scrolled-in one.
TEST_F(LocalAnsiTest, LineFeedPutsTheAttributeBack) {
  con::SetTextAttr(0x4F);
  con::GotoXY(1, 25);
  Feed("\nx");
  EXPECT_EQ(con::TextAttr(), 0x4F);
  EXPECT_EQ(Attr(1, 25), 0x4F);
  EXPECT_EQ(Attr(2, 25), 0x0F);
}

// The record opens with a silent entry, then 400 Hz for 150 ms, 300 Hz for 100 ms, and silence.
// The last check measures up to the present moment, so the bell must also return as soon as the
// second tone ends.
TEST_F(LocalAnsiTest, LocalBellPlaysTwoTonesThenStops) {
  pc::SpeakerWatch speaker;
  LocalBell();
  const auto& tones = speaker.Tones();
  ASSERT_EQ(tones.size(), 4u);
  EXPECT_EQ(tones[0].hz, 0u);
  EXPECT_EQ(tones[1].hz, 400u);
  EXPECT_EQ(tones[2].hz, 300u);
  EXPECT_EQ(tones[3].hz, 0u);
  EXPECT_EQ(tones[2].at_ms - tones[1].at_ms, 150);
  EXPECT_EQ(speaker.ElapsedMs() - tones[2].at_ms, 100);
}

TEST_F(LocalAnsiTest, BellInTextRingsAndShowsNothing) {
  pc::SpeakerWatch speaker;
  Feed("a\ab");
  EXPECT_EQ(Row(1, 1, 3), "ab ");
  EXPECT_EQ(speaker.Tones().size(), 4u);
  // One bell is 150 + 100 ms; the second one below brings the total to 500.
  EXPECT_EQ(speaker.ElapsedMs(), 250);
  // A bell as the final character of an unknown sequence rings too.
  Feed("\x1b[\a");
  EXPECT_EQ(Row(1, 3, 3), "\x1b[ ");
  EXPECT_EQ(speaker.ElapsedMs(), 500);
}

TEST_F(LocalAnsiTest, AHandDrivenClockThatStandsStillDoesNotHangTheBell) {
  pc::SpeakerWatch speaker;
  // Without the hook the clock no longer moves while the bell waits, so the bell has to give up by
  // itself. It must still get as far as the 300 Hz tone and switch the speaker off.
  pc::SetYieldHook(nullptr);
  LocalBell();
  EXPECT_FALSE(pc::SpeakerOn());
  EXPECT_EQ(pc::SpeakerFrequency(), 300u);
}

struct ShapeCase {
  char letter;
  // High byte is the first scan line, low byte the last; 0x20 in the high byte hides the cursor.
  uint16_t shape;  // at 0040:0060 afterwards
};

class CursorShapeTest : public LocalAnsiTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(CursorShapeTest, SetsTheShapeThroughTheBios) {
  const ShapeCase& c = GetParam();
  // A value that none of the known letters gives, so a letter that is ignored shows up as 0x0102
  // left in place.
  pc::SetBdaWord(pc::bda::kCursorShape, 0x0102);
  SetCursorShape(c.letter);
  EXPECT_EQ(pc::BdaWord(pc::bda::kCursorShape), c.shape);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CursorShapeTest,
                         ::testing::Values(ShapeCase{'B', 0x0007}, ShapeCase{'b', 0x0007},
                                           ShapeCase{'U', 0x0607}, ShapeCase{'h', 0x0407},
                                           ShapeCase{'N', 0x2000}, ShapeCase{'x', 0x0102},
                                           ShapeCase{' ', 0x0102}));

// Only visible shapes are remembered. Hiding, 'N' and the unknown '?' all leave 'h' as the shape
// to return to, 0x0407.
TEST_F(LocalAnsiTest, RestoreCursorBringsBackTheLastShapeButNone) {
  RestoreCursor();
  EXPECT_EQ(pc::BdaWord(pc::bda::kCursorShape), 0x0607);  // underline at start
  SetCursorShape('h');
  HideCursor();
  EXPECT_NE(pc::BdaWord(pc::bda::kCursorShape) & 0x2000, 0);
  SetCursorShape('N');
  SetCursorShape('?');
  RestoreCursor();
  EXPECT_EQ(pc::BdaWord(pc::bda::kCursorShape), 0x0407);
}

// The BIOS word holds the row in its high byte and the column in its low byte, both from 0: column
// 80, row 25 is 0x4F and 0x18. The window that starts at row 3 does not shift the target, but
// WhereY still counts from it: 25 - 2 = 23.
TEST_F(LocalAnsiTest, BiosGotoXYIsAbsolute) {
  con::Window(1, 3, 80, 25);
  BiosGotoXY(10, 1);
  EXPECT_EQ(pc::BdaWord(pc::bda::kCursorPos), 0x0009);
  BiosGotoXY(80, 25);
  EXPECT_EQ(pc::BdaWord(pc::bda::kCursorPos), 0x184F);
  EXPECT_EQ(con::WhereY(), 23);
}

// Bits 0 and 1 are the two shift keys. 0xFC sets all the other bits and must read as not held.
TEST_F(LocalAnsiTest, ShiftHeldReadsEitherShiftBit) {
  const std::pair<uint8_t, bool> cases[] = {{0x00, false}, {0x01, true},  {0x02, true},
                                            {0x03, true},  {0x04, false}, {0x08, false},
                                            {0xFC, false}, {0xF1, true}};
  for (auto [flags, held] : cases) {
    pc::SetBdaByte(pc::bda::kShiftFlags, flags);
    EXPECT_EQ(ShiftHeld(), held) << int(flags);
  }
}

}  // namespace
}  // namespace kit
