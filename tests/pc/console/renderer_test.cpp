/*
 * Puts characters and attributes straight into video memory, has a frame drawn to a
 * pseudo-terminal and feeds the bytes that come out to a reference terminal, whose cells are
 * compared with what was put there. Start has to run first in a test: it makes the pty and the
 * reference terminal at the same size and boots the machine on them. The reference terminal keeps
 * its picture from frame to frame, so output must be fed to it in order for later comparisons to
 * hold. Some tests look at the drained bytes or the terminal's settings instead of the picture.
 */
#include "pc/console/renderer.h"

#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pc/console/console.h"
#include "pc/console/cp437.h"
#include "pc/console/keyboard.h"
#include "pc/console/terminal.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "tests/pc/console/terminal_pty.h"

namespace pc {
namespace {

using testing::Pty;
using testing::ReferenceTerminal;

char kConsoleTty[] = "DOORPC_CONSOLE=tty";
// The list ends with a null pointer, as an environment block does; the string is a writable array
// because the entries are plain char*.
char* kEnv[] = {kConsoleTty, nullptr};

// The machine drawing on a pty of the given size, and a reference terminal of
// the same size reading the pty.
class RendererTest : public ::testing::Test {
 protected:
  // The terminal's settings are saved before Boot, which switches them to raw mode, so that tests
  // can compare them later. booted_ is set last, so TearDown shuts down only a machine that came
  // up.
  void Start(int term_rows, int term_columns, int mode = 3, int rows = 25) {
    pty_ = std::make_unique<Pty>(term_rows, term_columns);
    ASSERT_TRUE(pty_->ok());
    ASSERT_EQ(tcgetattr(pty_->slave(), &original_), 0);
    term_ = std::make_unique<ReferenceTerminal>(term_rows, term_columns);
    SetTerminalFds(pty_->slave(), pty_->slave());
    Boot(0, nullptr, kEnv);
    SetScreen(mode, rows);
    booted_ = true;
  }
  void TearDown() override {
    // The machine goes first, while its pty is still open and still the terminal in use. Host time
    // is put back because a test may have left the clock manual.
    if (booted_) Shutdown();
    SetTerminalFds(STDIN_FILENO, STDOUT_FILENO);
    MachineClock().SetHostTime();
  }

  // The data area as the video adapter keeps it.
  static void SetScreen(int mode, int rows) {
    SetBdaByte(bda::kVideoMode, uint8_t(mode));
    SetBdaWord(bda::kColumns, 80);
    SetBdaByte(bda::kRowsMinusOne, uint8_t(rows - 1));
    SetBdaWord(bda::kCursorShape, 0x0607);
    SetBdaWord(bda::kCursorPos, 0);
  }
  static uint8_t* Cell(int row, int column, int mode = 3) {
    // Two bytes a cell, the character first and the attribute after it: row 24, column 79 is at
    // (24 * 80 + 79) * 2 = 3998.
    return Mem().At(mode == 7 ? kMonoVideoSeg : kColourVideoSeg, uint16_t((row * 80 + column) * 2));
  }
  static void Put(int row, int column, uint8_t ch, uint8_t attr, int mode = 3) {
    Cell(row, column, mode)[0] = ch;
    Cell(row, column, mode)[1] = attr;
  }
  static void SetCursor(int row, int column) {
    // Row in the high byte, column in the low one: row 12, column 40 is stored as 0x0C28.
    SetBdaWord(bda::kCursorPos, uint16_t(row << 8 | column));
  }

  std::string Frame() {
    EXPECT_TRUE(RenderFrame());
    std::string out = pty_->Drain();
    term_->Feed(out);
    return out;
  }

  // Every cell the terminal can show is the cell in video memory.
  void ExpectScreenShown(int rows, int mode = 3) {
    int shown_rows = std::min(rows, term_->rows()), shown_columns = std::min(80, term_->columns());
    int mismatches = 0;
    for (int r = 0; r < shown_rows; ++r) {
      for (int c = 0; c < shown_columns; ++c) {
        uint8_t ch = Cell(r, c, mode)[0], attr = Cell(r, c, mode)[1];
        VTermScreenCell cell = term_->Cell(r, c);
        uint32_t want = Cp437ToUnicode(ch);
        // A terminal cell nothing was written to holds 0 and counts as a space.
        uint32_t got = cell.chars[0] ? cell.chars[0] : ' ';
        bool ok = got == want && cell.width == 1;
        // Outside mode 7 the attribute splits into fields: 0xCF is foreground 15, background 4,
        // blinking. Bold must stay off, so bright colours have to arrive as colours. Mode 7 gives
        // the bits other meanings, so only character and width are compared here.
        if (mode != 7) {
          ok = ok && ReferenceTerminal::PcColour(cell.fg) == (attr & 0x0F) &&
               ReferenceTerminal::PcColour(cell.bg) == ((attr >> 4) & 7) &&
               bool(cell.attrs.blink) == bool(attr & 0x80) && !cell.attrs.bold;
        }
        // Each mismatch is counted but only the first five are printed, so a wholly wrong screen
        // does not flood the log.
        if (!ok && ++mismatches <= 5)
          ADD_FAILURE() << "cell " << r << "," << c << " char " << int(ch) << " attr " << int(attr)
                        << ": shows U+" << std::hex << got << " fg "
                        << ReferenceTerminal::PcColour(cell.fg) << " bg "
                        << ReferenceTerminal::PcColour(cell.bg) << " blink " << cell.attrs.blink;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }

  std::unique_ptr<Pty> pty_;
  std::unique_ptr<ReferenceTerminal> term_;
  termios original_ = {};
  bool booted_ = false;
};

TEST_F(RendererTest, DrawsEveryCharacterAndColourAsTheReferenceTerminalShowsThem) {
  Start(25, 80);
  // The fixed seed makes a failing screen come up again on the next run. The 256 cells written
  // over it fill rows 0 to 2 and the first 16 columns of row 3.
  std::mt19937 rng(437);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) Put(r, c, uint8_t(rng()), uint8_t(rng()));
  // Every character and every attribute appear at least once.
  for (int i = 0; i < 256; ++i) Put(i / 80, i % 80, uint8_t(i), uint8_t(255 - i));
  SetCursor(12, 40);
  Frame();
  ExpectScreenShown(25);
  EXPECT_EQ(term_->CursorPos().row, 12);
  EXPECT_EQ(term_->CursorPos().col, 40);
  EXPECT_TRUE(term_->CursorVisible());
}

TEST_F(RendererTest, RedrawsOnlyTheCellsThatChanged) {
  Start(25, 80);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) Put(r, c, 'A', 0x07);
  Frame();
  Put(0, 0, 'B', 0x1E);
  Put(10, 79, 'C', 0x07);
  Put(24, 79, 'D', 0xCF);
  std::string out = Frame();
  // The first frame was nothing but 'A', so one in this output would be an unchanged cell sent
  // again. The search covers escape sequences too: a cursor-up sequence, ESC [ A, would also fail
  // it.
  EXPECT_EQ(out.find('A'), std::string::npos) << out;
  EXPECT_NE(out.find('B'), std::string::npos);
  EXPECT_NE(out.find('C'), std::string::npos);
  EXPECT_NE(out.find('D'), std::string::npos);
  EXPECT_LT(out.size(), 120u);
  ExpectScreenShown(25);
  // The last cell of the screen did not scroll it.
  EXPECT_EQ(term_->Cell(0, 0).chars[0], uint32_t('B'));
}

TEST_F(RendererTest, UnchangedScreenWritesNothing) {
  Start(25, 80);
  Put(3, 3, 'x', 0x07);
  Frame();
  // Calls RenderFrame directly because the bytes themselves are the result here; it still returns
  // true when there is nothing to draw.
  EXPECT_TRUE(RenderFrame());
  EXPECT_EQ(pty_->Drain(200), "");
}

TEST_F(RendererTest, CursorShapeWithStartLineBit5HidesTheCursor) {
  Start(25, 80);
  Frame();
  // The high byte is the cursor's start line, so 0x2000 sets bit 5 of it.
  SetBdaWord(bda::kCursorShape, 0x2000);
  Frame();
  EXPECT_FALSE(term_->CursorVisible());
  SetBdaWord(bda::kCursorShape, 0x0607);
  SetCursor(5, 7);
  Frame();
  EXPECT_TRUE(term_->CursorVisible());
  EXPECT_EQ(term_->CursorPos().row, 5);
  EXPECT_EQ(term_->CursorPos().col, 7);
}

TEST_F(RendererTest, APumpingMachineDrawsByItself) {
  Start(25, 80);
  LocalTime t;
  MachineClock().SetManual(t);  // no clock ticks: only the renderer has a deadline
  Frame();
  Put(7, 7, 'Z', 0x4E);
  int64_t before = HostNowNs();
  // The pump may wait five seconds; coming back in under half of that shows that the renderer's
  // deadline woke it.
  Pump(5'000'000'000);
  EXPECT_LT(HostNowNs() - before, 2'500'000'000);
  // Frame would draw the cell itself and hide a pump that had not, so the output is fed by hand.
  term_->Feed(pty_->Drain());
  ExpectScreenShown(25);
}

// The text on a row of the reference terminal.
std::string TermRow(const ReferenceTerminal& t, int row) {
  // Trailing blanks are cut so that a note compares equal whatever the terminal's width; its
  // leading space stays.
  std::string s;
  for (int c = 0; c < t.columns(); ++c) {
    uint32_t ch = t.Cell(row, c).chars[0];
    s.push_back(ch ? char(ch) : ' ');
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One terminal row goes to the note, so 24 rows leave 23 for the screen. With the cursor on row 24
// the view starts at 24 - 23 + 1 = 2, which the note, counting from 1, calls rows 3-25. At 10x40
// the same sum gives row 20 - 9 + 1 = 12 and column 60 - 40 + 1 = 21.
TEST_F(RendererTest, SmallTerminalShowsThePartHoldingTheCursorAndSaysSo) {
  struct Case {
    int term_rows, term_columns;
    int cursor_row, cursor_column;
    int top, left;  // the screen cell shown at the terminal's top left
    const char* note;
  } cases[] = {
      // 80x24 for a 25-row screen: door output scrolls on the bottom row.
      {24, 80, 24, 0, 2, 0, " Rows 3-25 of 25 shown: the terminal is smaller than the screen"},
      {24, 80, 5, 10, 0, 0, " Rows 1-23 of 25 shown: the terminal is smaller than the screen"},
      {10, 40, 20, 60, 12, 21, " Rows 13-21 of 25, columns 22-61 of 80 shown: the terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.term_columns) + "x" + std::to_string(c.term_rows));
    // Start replaces the pty, so the machine still drawing on the old one has to be shut down
    // before.
    if (booted_) Shutdown();
    Start(c.term_rows, c.term_columns);
    for (int r = 0; r < 25; ++r)
      for (int col = 0; col < 80; ++col) Put(r, col, uint8_t('a' + (r + col) % 26), 0x07);
    SetCursor(c.cursor_row, c.cursor_column);
    Frame();
    int view_rows = c.term_rows - 1;
    for (int r = 0; r < view_rows; ++r) {
      for (int col = 0; col < c.term_columns; ++col) {
        // Neighbouring cells hold different letters, so a view off by one row or column shows up:
        // top 12 and left 21 put (12 + 21) % 26 = 7, an 'h', in the corner.
        ASSERT_EQ(term_->Cell(r, col).chars[0], uint32_t('a' + (r + c.top + col + c.left) % 26))
            << r << "," << col;
      }
    }
    EXPECT_EQ(TermRow(*term_, view_rows), std::string(c.note).substr(0, size_t(c.term_columns)));
    EXPECT_TRUE(term_->CursorVisible());
    EXPECT_EQ(term_->CursorPos().row, c.cursor_row - c.top);
    EXPECT_EQ(term_->CursorPos().col, c.cursor_column - c.left);
  }
  // The cursor moving up out of the view takes the view along; the note follows.
  SetCursor(2, 45);
  // Still the 10x40 terminal of the last case. Row 2 lies above the view, so the top moves from 12
  // to 2; column 45 is within 21 to 60, so the left edge stays.
  Frame();
  EXPECT_EQ(term_->CursorPos().row, 0);
  EXPECT_EQ(term_->Cell(0, 0).chars[0], uint32_t('a' + (2 + 21) % 26));
  EXPECT_EQ(TermRow(*term_, 9), " Rows 3-11 of 25, columns 22-61 of 80 sh");
}

// Rows above the text window (the status bar) stay on a terminal too small
// for the screen; the rest of the view follows the cursor beneath them.
TEST_F(RendererTest, SmallTerminalKeepsTheRowsAboveTheWindowInView) {
  // The steps depend on their order, each starting from the view the last one left. Two pinned
  // rows leave 21 of the 23 for the rest, so cursor row 24 gives top 24 - 21 + 1 = 4. Row 5 is
  // already in view and moves nothing, row 3 pulls the top up to 3, and row 1 is pinned and leaves
  // it there. With top 2 the two parts join, and the note names a single range.
  struct Step {
    int cursor_row, cursor_column;
    int top;  // the screen row shown under the two pinned ones
    const char* note;
  } steps[] = {
      {24, 0, 4, " Rows 1-2, 5-25 of 25 shown: the terminal is smaller than the screen"},
      {5, 0, 4, " Rows 1-2, 5-25 of 25 shown: the terminal is smaller than the screen"},
      {3, 7, 3, " Rows 1-2, 4-24 of 25 shown: the terminal is smaller than the screen"},
      {1, 10, 3, " Rows 1-2, 4-24 of 25 shown: the terminal is smaller than the screen"},
      {2, 0, 2, " Rows 1-23 of 25 shown: the terminal is smaller than the screen"},
  };
  Start(24, 80);
  for (int r = 0; r < 25; ++r)
    for (int col = 0; col < 80; ++col) Put(r, col, uint8_t('a' + (r + col) % 26), 0x07);
  // Window counts from 1, columns before rows: a window starting at row 3 leaves screen rows 0 and
  // 1 above it.
  console::Window(1, 3, 80, 25);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.cursor_row);
    SetCursor(s.cursor_row, s.cursor_column);
    Frame();
    for (int r = 0; r < 23; ++r) {
      int shown = r < 2 ? r : s.top + r - 2;
      ASSERT_EQ(term_->Cell(r, 0).chars[0], uint32_t('a' + shown % 26)) << r;
    }
    EXPECT_EQ(TermRow(*term_, 23), s.note);
    // A pinned row keeps its place; others shift by the top and the two pinned rows, so row 24
    // with top 4 lands on 24 - 4 + 2 = 22, the last row of the view.
    EXPECT_EQ(term_->CursorPos().row, s.cursor_row < 2 ? s.cursor_row : s.cursor_row - s.top + 2);
    EXPECT_EQ(term_->CursorPos().col, s.cursor_column);
  }
}

TEST_F(RendererTest, FiftyRowModeIsDrawnWhole) {
  // The terminal has exactly the mode's 50 rows, so none is given up to a note.
  Start(50, 80, 3, 50);
  for (int r = 0; r < 50; ++r)
    for (int c = 0; c < 80; ++c) Put(r, c, uint8_t('0' + r % 10), 0x17);
  Frame();
  ExpectScreenShown(50);
  // Back to 25 rows: the whole screen is drawn again.
  SetBdaByte(bda::kRowsMinusOne, 24);
  for (int c = 0; c < 80; ++c) Put(0, c, '#', 0x70);
  Frame();
  ExpectScreenShown(25);
}

TEST_F(RendererTest, MonochromeModeReadsItsOwnVideoMemory) {
  Start(25, 80, 7);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) Put(r, c, 'm', 0x07, 7);
  Put(0, 0, 'R', 0x70, 7);  // reverse
  Put(0, 1, 'U', 0x01, 7);  // underlined
  Put(0, 2, 'H', 0x00, 7);  // hidden
  Put(0, 3, 'B', 0x0F, 7);  // bright
  Frame();
  ExpectScreenShown(25, 7);
  struct Expect {
    int column, fg, bg;
    bool underline;
  } expected[] = {
      {0, 0, 7, false}, {1, 7, 0, true}, {2, 0, 0, false}, {3, 15, 0, false}, {4, 7, 0, false}};
  // These attributes are not read as colour pairs: 0x01 is normal text underlined, not blue, and
  // 0x70 swaps the two colours. Column 4 is a plain 0x07 cell for comparison.
  for (const Expect& e : expected) {
    VTermScreenCell cell = term_->Cell(0, e.column);
    EXPECT_EQ(ReferenceTerminal::PcColour(cell.fg), e.fg) << e.column;
    EXPECT_EQ(ReferenceTerminal::PcColour(cell.bg), e.bg) << e.column;
    EXPECT_EQ(cell.attrs.underline != 0, e.underline) << e.column;
  }
}

TEST_F(RendererTest, ShutdownDrawsTheLastFrameAndGivesTheTerminalBack) {
  Start(25, 80);
  termios raw;
  ASSERT_EQ(tcgetattr(pty_->slave(), &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  Frame();
  // Put in after the last Frame, so only the drawing done by Shutdown can bring the 'Q' out.
  Put(1, 1, 'Q', 0x07);
  Shutdown();
  // Keeps TearDown from shutting the machine down a second time.
  booted_ = false;
  std::string out = pty_->Drain();
  size_t glyph = out.find('Q');
  // This sequence leaves the alternate screen; a glyph sent after it would land on the user's
  // normal screen.
  size_t leave = out.find("\033[?1049l");
  ASSERT_NE(glyph, std::string::npos);
  ASSERT_NE(leave, std::string::npos);
  EXPECT_LT(glyph, leave);
  termios after;
  ASSERT_EQ(tcgetattr(pty_->slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
  EXPECT_EQ(after.c_iflag, original_.c_iflag);
  EXPECT_EQ(after.c_oflag, original_.c_oflag);
  EXPECT_EQ(after.c_cflag, original_.c_cflag);
}

TEST_F(RendererTest, SuspendedTerminalIsLentAsItWasAndRedrawnWhenTakenBack) {
  Start(25, 80);
  for (int c = 0; c < 80; ++c) Put(0, c, 'S', 0x1F);
  Frame();
  SuspendTerminal();
  termios lent;
  ASSERT_EQ(tcgetattr(pty_->slave(), &lent), 0);
  EXPECT_EQ(lent.c_lflag, original_.c_lflag);
  EXPECT_EQ(lent.c_iflag, original_.c_iflag);
  // Draining here also empties the pty, so the later check sees only what came after the terminal
  // was lent.
  EXPECT_NE(pty_->Drain().find("\033[?1049l"), std::string::npos);
  // Keys typed now are the other program's: the machine does not take them,
  // and it draws nothing while it is away.
  ASSERT_TRUE(pty_->Type("k"));
  Put(1, 1, 'N', 0x07);
  for (int i = 0; i < 5; ++i) Pump(30'000'000);
  EXPECT_EQ(KeyboardBufferCount(), 0);
  EXPECT_EQ(pty_->Drain(200), "k");  // only the terminal's own echo

  ResumeTerminal();
  termios raw;
  ASSERT_EQ(tcgetattr(pty_->slave(), &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  // Starts blank, so cells that were not sent again would be missing from it; term_ would still
  // show them from the first frame.
  ReferenceTerminal fresh(25, 80);
  for (int i = 0; i < 50 && KeyboardBufferCount() == 0; ++i) Pump(30'000'000);
  // The 'k' that no program read stayed in the terminal's input, and the machine takes it once it
  // has the terminal back.
  EXPECT_EQ(KeyboardBufferCount(), 1);
  std::string out = pty_->Drain();
  fresh.Feed(out);
  // The whole screen again, not only the cell that changed.
  for (int c = 0; c < 80; ++c) EXPECT_EQ(fresh.Cell(0, c).chars[0], uint32_t('S')) << c;
  EXPECT_EQ(fresh.Cell(1, 1).chars[0], uint32_t('N'));
}

}  // namespace
}  // namespace pc
