// The video adapter behind int 10h: a VGA with a colour monitor in its text
// modes (0/1 40x25, 2/3 80x25 colour, 7 80x25 monochrome), character and
// attribute pairs in video memory at B800:0000 (B000:0000 in mode 7).
//
// Rows follow the font: the text modes run at 400 scan lines (16-line font,
// 25 rows); loading the 8x8 font (int 10h 1112h) gives 50 rows, the 8x14
// font (1111h) 28 rows, the 8x16 font (1114h) 25 rows again. Selecting 350
// scan lines (1230h AL=1) before the mode set gives the 43-row mode with the
// 8x8 font, as on an EGA.
//
// The BIOS data area always tells the truth about the adapter: mode (0049),
// columns (004A), page size (004C), page start (004E), cursor positions
// (0050), cursor shape (0060), active page (0062), CRTC port (0063), rows - 1
// (0084), character height (0085) and the EGA information bytes (0087..0089).
#pragma once
#include <cstdint>

namespace pc {

void InstallVideo();
void ShutdownVideo();

constexpr uint32_t kVideoMemoryBytes = 0x8000;  // 32 KiB of text memory per adapter segment

// Int 10h 00h: mode in bits 0..6; bit 7 keeps video memory as it is.
// Modes other than the text modes are refused (nothing changes).
void SetVideoMode(uint8_t mode);
// Int 10h 11h 1xh: the font height decides the rows (scan lines / height).
void LoadTextFont(int char_height);

uint8_t VideoMode();
int VideoColumns();
int VideoRows();
uint16_t VideoSegment();  // B000h in mode 7, B800h otherwise
// The cell (character byte, attribute byte after it) at 0-based row and
// column of a page.
uint8_t* VideoCell(int page, int row, int column);

// Int 10h 06h/07h on the active page: the rectangle from (top, left) to
// (bottom, right), 0-based and inclusive, moves up (or down) by `lines`; the
// lines left behind are blanks in `attr`. `lines` 0, or the height or more,
// clears the rectangle.
void ScrollUp(int top, int left, int bottom, int right, int lines, uint8_t attr);
void ScrollDown(int top, int left, int bottom, int right, int lines, uint8_t attr);

// The adapter at a glance, for writers that put many cells at once: page 0's
// cells, the screen's size and page 0's cursor bytes in the data area
// (column, then row).
struct VideoView {
  uint8_t* cells;
  int columns;
  int rows;
  uint8_t* cursor;
};
VideoView ViewVideo();

// The BIOS cursor of a page (0-based, as kept at 0040:0050).
void SetCursorPosition(int page, int row, int column);
int CursorRow(int page);
int CursorColumn(int page);

// The BIOS bell of teletype output: a short tone on the speaker.
void BiosBeep();

}  // namespace pc
