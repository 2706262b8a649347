/*
 * Exercises the text-mode video BIOS through interrupt 10h and compares its effects in three
 * places: the registers handed back, the BIOS data area, and the character and attribute cells in
 * video memory. The tests start from the state after boot, 80x25 colour text with the cursor at
 * home on page 0, which the first test pins down. Two parameterised suites cover mode sets and
 * font loads; the rest deal with the cursor, scrolling, cell writes, teletype output and adapter
 * identification. Many tests plant a marker or odd cursor position first, so that an unwanted
 * change shows.
 */
#include <gtest/gtest.h>

#include <string>

#include "pc/console/video.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "tests/pc/console/speaker_watch.h"
#include "tests/pc/machine_fixture.h"

namespace pc {
namespace {

class VideoTest : public MachineTest {
 protected:
  // Each call starts from a fresh register set, so results of one call can't leak into the next;
  // the returned copy holds what the handler left.
  static Registers Int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers r;
    r.AX = ax;
    r.BX = bx;
    r.CX = cx;
    r.DX = dx;
    Intr(0x10, r);
    return r;
  }
  // A cell is two bytes, character then attribute, so row 2, column 4 lies at (2 * 80 + 4) * 2 =
  // 328. The sum holds only for page 0 of an 80-column mode.
  static uint8_t Char(uint16_t seg, int row, int col) {
    return Mem().Byte(seg, uint16_t((row * 80 + col) * 2));
  }
  static uint8_t Attr(uint16_t seg, int row, int col) {
    return Mem().Byte(seg, uint16_t((row * 80 + col) * 2 + 1));
  }
  static void Put(int row, int col, uint8_t ch, uint8_t attr) {
    Mem().SetByte(kColourVideoSeg, uint16_t((row * 80 + col) * 2), ch);
    Mem().SetByte(kColourVideoSeg, uint16_t((row * 80 + col) * 2 + 1), attr);
  }
  static std::string RowText(int row, int col, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += char(Char(kColourVideoSeg, row, col + i));
    return s;
  }
  static void Teletype(std::string_view text) {
    // The cast to uint8_t keeps a character above 7Fh from being sign-extended over the function
    // number in AH.
    for (char c : text) Int10(uint16_t(0x0E00 | uint8_t(c)));
  }
  // Fills rows 0..7, columns 0..15 with char 'a'+row and attribute = column.
  static void FillPattern() {
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 16; ++col) Put(row, col, uint8_t('a' + row), uint8_t(col));
  }
};

TEST_F(VideoTest, BootsInColourTextModeWithTheDataAreaFilledIn) {
  EXPECT_EQ(BdaByte(bda::kVideoMode), 3);
  EXPECT_EQ(BdaWord(bda::kColumns), 80);
  EXPECT_EQ(BdaWord(bda::kPageSize), 0x1000);
  EXPECT_EQ(BdaWord(bda::kPageStart), 0);
  EXPECT_EQ(BdaWord(bda::kCursorPos), 0);
  EXPECT_EQ(BdaWord(bda::kCursorShape), 0x0607);
  EXPECT_EQ(BdaByte(bda::kActivePage), 0);
  EXPECT_EQ(BdaWord(bda::kCrtcPort), 0x3D4);
  EXPECT_EQ(BdaByte(bda::kRowsMinusOne), 24);
  EXPECT_EQ(BdaWord(bda::kCharHeight), 16);
  // Bit 7 here records that the last mode set was asked to keep video memory; a normal boot leaves
  // it clear.
  EXPECT_EQ(BdaByte(bda::kEgaInfo) & 0x80, 0);
  for (int row : {0, 24})
    for (int col : {0, 79}) {
      EXPECT_EQ(Char(kColourVideoSeg, row, col), ' ');
      EXPECT_EQ(Attr(kColourVideoSeg, row, col), 0x07);
    }
}

// Bit 7 of al asks for the memory to be kept and isn't part of the mode number: 83h sets mode 3
// with cleared false.
struct ModeCase {
  uint8_t al;
  uint8_t mode;  // expected at 0040:0049
  int columns;
  uint16_t page_size;
  uint16_t shape;
  uint16_t crtc;
  uint16_t segment;
  bool cleared;
};

class ModeSetTest : public VideoTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeSetTest, SetsTheModeAndItsDataArea) {
  const ModeCase& c = GetParam();
  Int10(0x0200, 0, 0, 0x0510);  // cursor somewhere, so the mode set must home it
  Int10(0x0100, 0, 0x0007);
  // The marker goes into the segment of the mode about to be set, where it survives only if that
  // mode set doesn't clear.
  Mem().SetByte(c.segment, 0, 'Z');
  Int10(c.al);
  EXPECT_EQ(BdaByte(bda::kVideoMode), c.mode);
  EXPECT_EQ(BdaWord(bda::kColumns), c.columns);
  EXPECT_EQ(BdaWord(bda::kPageSize), c.page_size);
  EXPECT_EQ(BdaWord(bda::kCursorShape), c.shape);
  EXPECT_EQ(BdaWord(bda::kCrtcPort), c.crtc);
  EXPECT_EQ(BdaWord(bda::kCursorPos), 0);
  EXPECT_EQ(BdaByte(bda::kRowsMinusOne), 24);
  EXPECT_EQ(VideoSegment(), c.segment);
  EXPECT_EQ(Mem().Byte(c.segment, 0), c.cleared ? ' ' : 'Z');
  EXPECT_EQ(BdaByte(bda::kEgaInfo) & 0x80, c.cleared ? 0 : 0x80);
  Registers r = Int10(0x0F00);
  // Function 0Fh reports the keep-memory bit along with the mode, so 83h comes back as 83h,
  // although the data area holds plain 3.
  EXPECT_EQ(r.AL(), c.mode | (c.cleared ? 0 : 0x80));
  EXPECT_EQ(r.AH(), c.columns);
  EXPECT_EQ(r.BH(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeSetTest,
    ::testing::Values(ModeCase{0x03, 3, 80, 0x1000, 0x0607, 0x3D4, kColourVideoSeg, true},
                      ModeCase{0x07, 7, 80, 0x1000, 0x0B0C, 0x3B4, kMonoVideoSeg, true},
                      ModeCase{0x01, 1, 40, 0x0800, 0x0607, 0x3D4, kColourVideoSeg, true},
                      ModeCase{0x83, 3, 80, 0x1000, 0x0607, 0x3D4, kColourVideoSeg, false}));

TEST_F(VideoTest, GraphicsModesAreRefused) {
  Int10(0x0200, 0, 0, 0x0510);
  // Mode 13h is a graphics mode. The cursor at row 5, column 16 is the witness: an accepted mode
  // set would have homed it.
  Int10(0x0013);
  EXPECT_EQ(BdaByte(bda::kVideoMode), 3);
  EXPECT_EQ(BdaWord(bda::kCursorPos), 0x0510);
}

// The rows are scan lines divided by character height, rounded down: 400 / 8 = 50, 400 / 14 = 28,
// and 350 / 8 = 43 once scan_select 1 has chosen 350 lines. Each page size is the screen's bytes
// rounded up to a multiple of 800h: 28 rows take 4480 bytes, so 1800h.
struct FontCase {
  const char* name;
  int scan_select;  // int 10h 1230h AL before the mode set, -1 for none
  uint16_t font_ax;
  int rows;
  int char_height;
  uint16_t page_size;
};

class FontTest : public VideoTest, public ::testing::WithParamInterface<FontCase> {};

TEST_P(FontTest, FontHeightDecidesTheRows) {
  const FontCase& c = GetParam();
  if (c.scan_select >= 0) {
    Registers r = Int10(uint16_t(0x1200 | c.scan_select), 0x30);
    EXPECT_EQ(r.AL(), 0x12);
  }
  // A scan line selection takes effect at the next mode set, so this has to come between the
  // selection and the font load.
  Int10(0x0003);
  Int10(c.font_ax);
  EXPECT_EQ(BdaByte(bda::kRowsMinusOne) + 1, c.rows);
  EXPECT_EQ(VideoRows(), c.rows);
  EXPECT_EQ(BdaWord(bda::kCharHeight), c.char_height);
  EXPECT_EQ(BdaWord(bda::kPageSize), c.page_size);
  Registers info = Int10(0x1130);
  EXPECT_EQ(info.CX, c.char_height);
  EXPECT_EQ(info.DL(), c.rows - 1);
  // A mode set brings the 25 rows back.
  Int10(0x0003);
  EXPECT_EQ(VideoRows(), 25);
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontTest,
                         ::testing::Values(FontCase{"Vga8x8", -1, 0x1112, 50, 8, 0x2000},
                                           FontCase{"Vga8x14", -1, 0x1111, 28, 14, 0x1800},
                                           FontCase{"Vga8x16", -1, 0x1114, 25, 16, 0x1000},
                                           FontCase{"Ega8x8", 1, 0x1112, 43, 8, 0x2000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoTest, Font8x16AfterFont8x8GoesBackTo25Rows) {
  Int10(0x1112);
  ASSERT_EQ(VideoRows(), 50);
  // No mode set comes in between: loading the taller font must bring back the 25 rows by itself.
  Int10(0x1114);
  EXPECT_EQ(VideoRows(), 25);
  EXPECT_EQ(BdaWord(bda::kCharHeight), 16);
}

TEST_F(VideoTest, CursorShapeAndPositionPerPage) {
  Int10(0x0100, 0, 0x2000);  // start line with bit 5: hidden
  // BH is the page and DX holds row and column: 0C22h is row 12, column 34. The data area keeps
  // one word per page, so page 1 is found two bytes further on.
  Int10(0x0200, 0x0000, 0, 0x0C22);
  Int10(0x0200, 0x0100, 0, 0x0305);
  EXPECT_EQ(BdaWord(bda::kCursorShape), 0x2000);
  EXPECT_EQ(BdaWord(bda::kCursorPos), 0x0C22);
  EXPECT_EQ(BdaWord(bda::kCursorPos + 2), 0x0305);
  Registers r = Int10(0x0300, 0x0000);
  EXPECT_EQ(r.DX, 0x0C22);
  EXPECT_EQ(r.CX, 0x2000);
  r = Int10(0x0300, 0x0100);
  EXPECT_EQ(r.DX, 0x0305);
}

TEST_F(VideoTest, ScrollUpMovesOnlyTheRectangle) {
  FillPattern();
  // Rows 2..5, columns 4..9 up by one; blanks in attribute 1Eh.
  Int10(0x0601, 0x1E00, 0x0204, 0x0509);
  // CX is the top left corner and DX the bottom right, both included. Row 2 now shows what was row
  // 3, and the last row of the rectangle is blanked.
  EXPECT_EQ(RowText(2, 4, 6), "dddddd");
  EXPECT_EQ(RowText(4, 4, 6), "ffffff");
  EXPECT_EQ(RowText(5, 4, 6), "      ");
  EXPECT_EQ(Attr(kColourVideoSeg, 5, 4), 0x1E);
  EXPECT_EQ(Attr(kColourVideoSeg, 2, 4), 4);  // the attribute moves with the character
  // Outside the rectangle nothing changed.
  EXPECT_EQ(RowText(1, 0, 16), std::string(16, 'b'));
  EXPECT_EQ(RowText(6, 0, 16), std::string(16, 'g'));
  EXPECT_EQ(RowText(2, 0, 4), "cccc");
  EXPECT_EQ(RowText(5, 10, 6), "ffffff");
}

TEST_F(VideoTest, ScrollDownAndClear) {
  FillPattern();
  // The top two rows become blank, and old rows 1 and 2 land on rows 3 and 4, pushing out what was
  // there.
  Int10(0x0702, 0x7000, 0x0100, 0x0403);  // rows 1..4, columns 0..3 down by two
  EXPECT_EQ(RowText(1, 0, 4), "    ");
  EXPECT_EQ(RowText(2, 0, 4), "    ");
  EXPECT_EQ(RowText(3, 0, 4), "bbbb");
  EXPECT_EQ(RowText(4, 0, 4), "cccc");
  EXPECT_EQ(RowText(5, 0, 4), "ffff");
  EXPECT_EQ(Attr(kColourVideoSeg, 1, 0), 0x70);
  // AL = 0 clears; a rectangle past the screen is cut to it.
  Int10(0x0600, 0x4F00, 0x0000, 0xFFFF);
  for (int row : {0, 7, 24}) {
    EXPECT_EQ(Char(kColourVideoSeg, row, 79), ' ');
    EXPECT_EQ(Attr(kColourVideoSeg, row, 79), 0x4F);
  }
}

TEST_F(VideoTest, WriteAndReadAtCursor) {
  Int10(0x0200, 0, 0, 0x034E);  // row 3, column 78
  Int10(0x0941, 0x001F, 4);     // 'A' in 1Fh four times: runs on into row 4
  EXPECT_EQ(RowText(3, 78, 2), "AA");
  // Two cells fit at the end of row 3 and two go to row 4; the blank in column 2 shows that the
  // count was kept.
  EXPECT_EQ(RowText(4, 0, 3), "AA ");
  EXPECT_EQ(Attr(kColourVideoSeg, 4, 1), 0x1F);
  EXPECT_EQ(BdaWord(bda::kCursorPos), 0x034E);  // the cursor stays
  // Function 0Ah writes characters only, so the 1Fh left by the call before stays in place.
  Int10(0x0A42, 0x0000, 2);                     // 'B', attribute kept
  EXPECT_EQ(RowText(3, 78, 2), "BB");
  EXPECT_EQ(Attr(kColourVideoSeg, 3, 79), 0x1F);
  Registers r = Int10(0x0800);
  // The attribute comes back in AH and the character in AL.
  EXPECT_EQ(r.AX, 0x1F42);
}

TEST_F(VideoTest, WriteAtCursorStopsAtTheEndOfThePage) {
  Int10(0x0200, 0, 0, 0x184F);  // last cell of page 0
  // A hundred are asked for, but one cell is left. The screen ends at byte 4000 and page 1 begins
  // at 4096, so both the gap and the next page are checked for overrun.
  Int10(0x0958, 0x0070, 100);
  EXPECT_EQ(Char(kColourVideoSeg, 24, 79), 'X');
  EXPECT_EQ(Mem().Byte(kColourVideoSeg, 0x1000), ' ');  // page 1 untouched
  EXPECT_EQ(Mem().Byte(kColourVideoSeg, 4000), ' ');    // nor the gap after page 0
}

TEST_F(VideoTest, TeletypeMovesTheCursorAndKeepsCellAttributes) {
  Put(0, 0, ' ', 0x1E);
  // Backspace only moves the cursor, so 'C' replaces 'B'; after the new line, "xy" leaves the
  // cursor in row 1, column 2.
  Teletype("AB\bC\r\nxy");
  EXPECT_EQ(RowText(0, 0, 2), "AC");
  EXPECT_EQ(Attr(kColourVideoSeg, 0, 0), 0x1E);
  EXPECT_EQ(RowText(1, 0, 2), "xy");
  EXPECT_EQ(BdaWord(bda::kCursorPos), 0x0102);
  Teletype("\r\b\b");  // BS stops at column 0
  EXPECT_EQ(BdaWord(bda::kCursorPos), 0x0100);
  // The last column wraps to the next row.
  Int10(0x0200, 0, 0, 0x054F);
  Teletype("!");
  EXPECT_EQ(Char(kColourVideoSeg, 5, 79), '!');
  EXPECT_EQ(BdaWord(bda::kCursorPos), 0x0600);
}

TEST_F(VideoTest, TeletypeScrollsAtTheBottomWithTheAttributeUnderTheCursor) {
  Put(0, 0, 'T', 0x07);
  Put(24, 0, 'L', 0x07);
  // The cell under the cursor gets a colour unlike the rest of the row, so the new bottom row
  // shows where its attribute was taken from.
  Put(24, 5, ' ', 0x2A);
  Int10(0x0200, 0, 0, 0x1805);  // row 24, column 5
  Teletype("\n");
  EXPECT_EQ(Char(kColourVideoSeg, 23, 0), 'L');  // everything moved up
  EXPECT_NE(Char(kColourVideoSeg, 0, 0), 'T');
  EXPECT_EQ(Char(kColourVideoSeg, 24, 0), ' ');
  EXPECT_EQ(Attr(kColourVideoSeg, 24, 0), 0x2A);
  // A line feed keeps the column, and at the bottom the screen moves instead of the cursor.
  EXPECT_EQ(BdaWord(bda::kCursorPos), 0x1805);
}

TEST_F(VideoTest, TeletypeBellSoundsTheSpeaker) {
  SpeakerWatch speaker;
  Int10(0x0200, 0, 0, 0x0203);
  Teletype("\a");
  const auto& tones = speaker.Tones();
  // The size must be asserted before the entries are indexed below.
  ASSERT_EQ(tones.size(), 3u);  // silence, the bell, silence
  EXPECT_EQ(tones[1].hz, 896u);
  EXPECT_EQ(tones[2].hz, 0u);
  EXPECT_EQ(speaker.ElapsedMs(), 250);
  EXPECT_EQ(Char(kColourVideoSeg, 2, 3), ' ');  // nothing shown, cursor unmoved
  EXPECT_EQ(BdaWord(bda::kCursorPos), 0x0203);
}

TEST_F(VideoTest, DosConsoleOutputGoesThroughTeletype) {
  Registers r;
  r.AX = 'D';
  // Interrupt 29h takes its character in AL, interrupt 21h function 02h in DL. "DZ" side by side
  // shows that both advance the same cursor.
  Intr(0x29, r);
  r.AX = 0x0200;
  r.DX = 'Z';
  Intr(0x21, r);
  EXPECT_EQ(RowText(0, 0, 2), "DZ");
  EXPECT_EQ(BdaWord(bda::kCursorPos), 0x0002);
}

TEST_F(VideoTest, MonochromeModeWritesToItsOwnSegment) {
  Int10(0x0007);
  // Written after the mode set, so only stray teletype output could change it.
  Mem().SetByte(kColourVideoSeg, 0, '#');
  Teletype("M");
  EXPECT_EQ(Char(kMonoVideoSeg, 0, 0), 'M');
  EXPECT_EQ(Mem().Byte(kColourVideoSeg, 0), '#');
}

TEST_F(VideoTest, AnswersAsAVgaWithColour) {
  // The EGA test: CX preset to FFFFh comes back changed only from an EGA or better.
  Registers r = Int10(0x1200, 0x0010, 0xFFFF);
  EXPECT_NE(r.CX, 0xFFFF);
  EXPECT_EQ(r.BH(), 0);  // colour
  EXPECT_EQ(r.BL(), 3);  // 256 KiB
  // AL returning 1Ah says the function is supported; BL 08h is the code for a VGA with a colour
  // display.
  r = Int10(0x1A00);
  EXPECT_EQ(r.AL(), 0x1A);
  EXPECT_EQ(r.BL(), 0x08);
  Int10(0x0007);
  r = Int10(0x1200, 0x0010);
  EXPECT_EQ(r.BH(), 1);  // a monochrome mode is in effect
}

}  // namespace
}  // namespace pc
