/*
 * Serves int 10h text services straight on emulated video memory, with Int10 choosing a helper by
 * AH. Mode, columns, rows, page size and cursors live in the BIOS data area and are read again on
 * each call, so a value the program pokes there takes effect at once. Just the scan-line counts
 * are held outside it. SetVideoMode fills that area in, which is why InstallVideo calls it; cell
 * addresses then come from VideoCell, which wraps within video memory.
 */
#include "pc/console/video.h"

#include <algorithm>
#include <cstring>

#include "pc/console/console.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"

namespace pc {
namespace {

// A scan-line choice waits in next_scan_lines until SetVideoMode copies it, so LoadTextFont keeps
// dividing the lines of the mode in force.
struct AdapterState {
  int scan_lines = 400;       // of the current mode
  int next_scan_lines = 400;  // for the next mode set (int 10h 1230h)
};

AdapterState& Adapter() {
  static AdapterState state;
  return state;
}

constexpr uint8_t kBlank = ' ';
constexpr uint8_t kNormalAttr = 0x07;

bool IsTextMode(uint8_t mode) {
  return mode <= 3 || mode == 7;
}

int ActivePage() {
  return BdaByte(bda::kActivePage);
}

int PageCount() {
  uint16_t size = BdaWord(bda::kPageSize);
  // A 4096-byte page gives 8 pages. A zero size counts as one page, and a size above 32 KiB yields
  // 0, which callers raise to 1 before using it as a divisor.
  return size ? int(kVideoMemoryBytes / size) : 1;
}

// Page sizes as the BIOS keeps them: the bytes of a screen rounded up to 2 KiB.
uint16_t PageSizeFor(int columns, int rows) {
  // 80 x 25 needs 4000 bytes and gets 4096; 80 x 50 needs 8000 and gets 8192.
  int bytes = columns * rows * 2;
  return uint16_t((bytes + 0x7FF) & ~0x7FF);
}

// VGA flags at 0040:0089: bit 0 VGA active, bits 7 and 4 the scan lines.
uint8_t VgaFlags(int scan_lines) {
  uint8_t lines = scan_lines == 400 ? 0x10 : scan_lines == 200 ? 0x80 : 0x00;
  return uint8_t(0x01 | lines);
}

void SetRows(int rows, int char_height) {
  SetBdaByte(bda::kRowsMinusOne, uint8_t(rows - 1));
  SetBdaWord(bda::kCharHeight, uint16_t(char_height));
  // The page size depends on the stored column count, so a mode set must store its columns before
  // calling this.
  SetBdaWord(bda::kPageSize, PageSizeFor(VideoColumns(), rows));
}

void FillCells(uint8_t* cell, int count, uint8_t ch, uint8_t attr) {
  if (count <= 0) return;
  // One cell, then what is filled copied onto what follows (a mode set
  // fills all 32 KiB).
  cell[0] = ch;
  cell[1] = attr;
  size_t done = 2, bytes = size_t(count) * 2;
  while (done < bytes) {
    // The chunk is never longer than what is already filled, so source and destination cannot
    // overlap. Five cells (10 bytes) take copies of 2, 4 and 2 bytes after the first cell.
    size_t n = std::min(done, bytes - done);
    std::memcpy(cell + done, cell, n);
    done += n;
  }
}

// Cells from the cursor of `page` to the end of that page, at most `count`.
int CellsLeftOnPage(int page, int count) {
  // With the cursor at row 24, column 70 of an 80 x 25 screen, 2000 - 1990 = 10 cells are left. A
  // cursor parked below the screen makes this negative, which the clamp turns into 0.
  int left = VideoColumns() * VideoRows() - (CursorRow(page) * VideoColumns() + CursorColumn(page));
  return std::clamp(count, 0, std::max(left, 0));
}

void Scroll(bool up, int top, int left, int bottom, int right, int lines, uint8_t attr) {
  bottom = std::min(bottom, VideoRows() - 1);
  right = std::min(right, VideoColumns() - 1);
  if (top < 0 || left < 0 || top > bottom || left > right) return;
  int height = bottom - top + 1;
  int width = right - left + 1;
  // Zero lines, or at least the window's height, blanks the whole window: no row is kept, so the
  // copying steps do nothing.
  if (lines <= 0 || lines >= height) lines = height;
  int page = ActivePage();
  size_t bytes = size_t(width) * 2;
  int columns = VideoColumns();
  uint32_t page_start = uint32_t(page) * BdaWord(bda::kPageSize);
  if (up && page_start + uint32_t(VideoRows() * columns * 2) <= kVideoMemoryBytes) {
    // The page does not wrap round video memory: its rows follow each other,
    // and a window as wide as the screen moves in one piece.
    uint8_t* first = VideoCell(page, top, left);
    size_t stride = size_t(columns) * 2;
    int kept = height - lines;
    if (width == columns) {
      // The ranges overlap, hence memmove: one line up on a full 80 x 25 screen moves 24 rows,
      // 3840 bytes, in one call.
      std::memmove(first, first + size_t(lines) * stride, size_t(kept) * stride);
    } else {
      for (int row = 0; row < kept; ++row)
        std::memmove(first + size_t(row) * stride, first + size_t(row + lines) * stride, bytes);
    }
    for (int row = kept; row < height; ++row)
      FillCells(first + size_t(row) * stride, width, kBlank, attr);
    return;
  }
  if (up) {
    for (int row = top; row + lines <= bottom; ++row)
      std::copy_n(VideoCell(page, row + lines, left), bytes, VideoCell(page, row, left));
    for (int row = bottom - lines + 1; row <= bottom; ++row)
      FillCells(VideoCell(page, row, left), width, kBlank, attr);
  } else {
    // Going down, rows are copied from the bottom upwards, so each source row is read before it is
    // overwritten; the upward loop runs the other way for the same reason.
    for (int row = bottom; row - lines >= top; --row)
      std::copy_n(VideoCell(page, row - lines, left), bytes, VideoCell(page, row, left));
    for (int row = top; row < top + lines; ++row)
      FillCells(VideoCell(page, row, left), width, kBlank, attr);
  }
}

// Teletype output on the active page: BEL, BS, CR and LF act; everything
// else is shown with the attribute already in the cell.
void Teletype(uint8_t ch) {
  int page = ActivePage();
  int row = CursorRow(page);
  int column = CursorColumn(page);
  int rows = VideoRows();
  int columns = VideoColumns();
  switch (ch) {
    case 0x07:
      BiosBeep();
      return;
    case 0x08:
      if (column > 0) --column;
      break;
    case 0x0D:
      column = 0;
      break;
    case 0x0A:
      ++row;
      break;
    default:
      // The cursor may lie outside the screen, because SetCursorPosition stores what it is given.
      // The character is then dropped, but the cursor still advances and is brought back by the
      // wrap and scroll below.
      if (row < rows && column < columns) *VideoCell(page, row, column) = ch;
      if (++column >= columns) {
        column = 0;
        ++row;
      }
      break;
  }
  if (row >= rows) {
    // The row is pulled back onto the screen first, and the attribute is read before Scroll moves
    // that line up.
    row = rows - 1;
    // The line scrolled in takes the attribute under the cursor.
    uint8_t attr = VideoCell(page, row, std::min(column, columns - 1))[1];
    Scroll(true, 0, 0, rows - 1, columns - 1, 1, attr);
  }
  SetCursorPosition(page, row, column);
}

void WriteAtCursor(Registers& r, bool with_attr) {
  // The page number wraps to the pages that fit: BH = 9 with 8 pages means page 1. The cursor
  // stays where it is after the write, unlike in Teletype.
  int page = r.BH() % std::max(PageCount(), 1);
  int count = CellsLeftOnPage(page, r.CX);
  uint8_t* cell = VideoCell(page, CursorRow(page), CursorColumn(page));
  for (int i = 0; i < count; ++i) {
    cell[2 * i] = r.AL();
    if (with_attr) cell[2 * i + 1] = r.BL();
  }
}

void FontService(Registers& r) {
  switch (r.AL()) {
    case 0x11:
      LoadTextFont(14);
      break;
    case 0x12:
      LoadTextFont(8);
      break;
    case 0x14:
      LoadTextFont(16);
      break;
    case 0x30:  // font information
      r.CX = BdaWord(bda::kCharHeight);
      r.SetDL(BdaByte(bda::kRowsMinusOne));
      break;
    default:
      break;
  }
}

void AlternateSelect(Registers& r) {
  if (r.BL() == 0x10) {  // EGA/VGA information
    r.SetBH(VideoMode() == 7 ? 1 : 0);
    r.SetBL(3);  // 256 KiB
    r.SetCH(0);
    r.SetCL(0x09);
  } else if (r.BL() == 0x30 && r.AL() <= 2) {  // scan lines for the next mode set
    static constexpr int kLines[] = {200, 350, 400};
    Adapter().next_scan_lines = kLines[r.AL()];
    // AL = 12h tells the caller that the function is supported; any other AL or BL leaves the
    // registers untouched.
    r.SetAL(0x12);
  }
}

void Int10(Registers& r) {
  switch (r.AH()) {
    case 0x00:
      SetVideoMode(r.AL());
      break;
    case 0x01:
      SetBdaWord(bda::kCursorShape, r.CX);
      break;
    case 0x02:
      SetCursorPosition(r.BH() & 7, r.DH(), r.DL());
      break;
    case 0x03:
      r.SetDH(uint8_t(CursorRow(r.BH() & 7)));
      r.SetDL(uint8_t(CursorColumn(r.BH() & 7)));
      r.CX = BdaWord(bda::kCursorShape);
      break;
    case 0x06:
    case 0x07:
      Scroll(r.AH() == 0x06, r.CH(), r.CL(), r.DH(), r.DL(), r.AL(), r.BH());
      break;
    case 0x08: {
      int page = r.BH() % std::max(PageCount(), 1);
      // An off-screen cursor is clamped to the nearest edge cell, so the read stays within the
      // page's visible part.
      const uint8_t* cell = VideoCell(page, std::min(CursorRow(page), VideoRows() - 1),
                                      std::min(CursorColumn(page), VideoColumns() - 1));
      // Character in AL, attribute in AH: 'A' in attribute 07h returns 0741h.
      r.AX = uint16_t(cell[0] | (cell[1] << 8));
      break;
    }
    case 0x09:
    case 0x0A:
      WriteAtCursor(r, r.AH() == 0x09);
      break;
    case 0x0E:
      Teletype(r.AL());
      break;
    case 0x0F:
      // Bit 7 comes from the byte where SetVideoMode kept the caller's no-clear flag, so a set of
      // mode 83h is stored as mode 3 but reported as 83h.
      r.SetAL(uint8_t(VideoMode() | (BdaByte(bda::kEgaInfo) & 0x80)));
      r.SetAH(uint8_t(VideoColumns()));
      r.SetBH(uint8_t(ActivePage()));
      break;
    case 0x11:
      FontService(r);
      break;
    case 0x12:
      AlternateSelect(r);
      break;
    case 0x1A:  // display combination: a VGA with a colour monitor
      if (r.AL() == 0x00) {
        r.SetBL(0x08);
        r.SetBH(0x00);
        r.SetAL(0x1A);
      } else if (r.AL() == 0x01) {
        r.SetAL(0x1A);
      }
      break;
    default:
      break;
  }
}

}  // namespace

void SetVideoMode(uint8_t value) {
  uint8_t mode = value & 0x7F;
  // A mode that is not text is ignored before any state changes, so the previous screen stays
  // fully usable.
  if (!IsTextMode(mode)) return;
  AdapterState& a = Adapter();
  a.scan_lines = a.next_scan_lines;
  int columns = mode <= 1 ? 40 : 80;
  int char_height = a.scan_lines == 400 ? 16 : a.scan_lines == 350 ? 14 : 8;
  SetBdaByte(bda::kVideoMode, mode);
  SetBdaWord(bda::kColumns, uint16_t(columns));
  SetRows(25, char_height);
  SetBdaWord(bda::kPageStart, 0);
  for (int page = 0; page < 8; ++page) SetCursorPosition(page, 0, 0);
  SetBdaWord(bda::kCursorShape, mode == 7 ? 0x0B0C : 0x0607);
  SetBdaByte(bda::kActivePage, 0);
  SetBdaWord(bda::kCrtcPort, mode == 7 ? 0x3B4 : 0x3D4);
  SetBdaByte(bda::kEgaInfo, uint8_t(0x60 | (value & 0x80)));
  SetBdaByte(bda::kEgaInfo + 1, 0x09);  // switch settings
  SetBdaByte(bda::kEgaInfo + 2, VgaFlags(a.scan_lines));
  // This comes after the new mode is stored, since VideoSegment picks the mono or colour segment
  // from it. With bit 7 set the old contents remain.
  if (!(value & 0x80))
    FillCells(Mem().At(VideoSegment(), 0), int(kVideoMemoryBytes / 2), kBlank, kNormalAttr);
}

void LoadTextFont(int char_height) {
  // With 400 scan lines, a 14-line font gives 28 rows and an 8-line font 50. Screen contents and
  // cursors are left alone.
  int rows = std::clamp(Adapter().scan_lines / char_height, 1, 50);
  SetRows(rows, char_height);
}

uint8_t VideoMode() {
  return BdaByte(bda::kVideoMode);
}

int VideoColumns() {
  return std::max<int>(BdaWord(bda::kColumns), 1);
}

int VideoRows() {
  return BdaByte(bda::kRowsMinusOne) + 1;
}

uint16_t VideoSegment() {
  return VideoMode() == 7 ? kMonoVideoSeg : kColourVideoSeg;
}

uint8_t* VideoCell(int page, int row, int column) {
  // On page 1 of an 80 x 25 screen, row 2, column 5 is at 4096 + (2 * 80 + 5) * 2 = 4426. The
  // offset wraps at the end of video memory, so a run of cells may be reached through one pointer
  // just where the page is known not to wrap.
  uint32_t ofs =
      uint32_t(page) * BdaWord(bda::kPageSize) + uint32_t(row * VideoColumns() + column) * 2;
  return Mem().At(FarPtr(VideoSegment(), 0).Linear() + ofs % kVideoMemoryBytes);
}

VideoView ViewVideo() {
  uint8_t* bda = Mem().At(kBiosDataSeg, 0);
  uint16_t seg = bda[bda::kVideoMode] == 7 ? kMonoVideoSeg : kColourVideoSeg;
  int columns = std::max(bda[bda::kColumns] | bda[bda::kColumns + 1] << 8, 1);
  // The cells and cursor are handed out as pointers into machine memory, while columns and rows
  // are values read at this moment and go stale after a mode or font change.
  return VideoView{Mem().At(seg, 0), columns, bda[bda::kRowsMinusOne] + 1, bda + bda::kCursorPos};
}

void ScrollUp(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  Scroll(true, top, left, bottom, right, lines, attr);
}

void ScrollDown(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  Scroll(false, top, left, bottom, right, lines, attr);
}

void SetCursorPosition(int page, int row, int column) {
  // Each page has one word, column in the low byte and row in the high: row 24, column 10 is
  // stored as 180Ah. Larger values are cut to a byte, not checked against the screen.
  SetBdaWord(uint16_t(bda::kCursorPos + 2 * (page & 7)),
             uint16_t(uint8_t(column) | (uint8_t(row) << 8)));
}

int CursorRow(int page) {
  return BdaByte(uint16_t(bda::kCursorPos + 2 * (page & 7) + 1));
}

int CursorColumn(int page) {
  return BdaByte(uint16_t(bda::kCursorPos + 2 * (page & 7)));
}

void BiosBeep() {
  console::Sound(896);
  console::Delay(250);
  console::NoSound();
}

void InstallVideo() {
  // The reset must precede the mode set, so that mode 3 starts with 400 scan lines and a 16-line
  // font whatever an earlier run had selected.
  Adapter() = AdapterState();
  SetVector(0x10, RegisterRomHandler(Int10));
  SetVideoMode(3);
  console::ResetConsole();
}

void ShutdownVideo() {}

}  // namespace pc
