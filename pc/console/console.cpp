#include "pc/console/console.h"

#include <algorithm>
#include <cstring>

#include "pc/console/video.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/io_bus.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"

namespace pc::console {
namespace {

struct ConsoleState {
  WindowRect window;
  uint8_t attr = 0x07;
  bool direct = true;
  int last_mode = kColourMode;
};

ConsoleState g_console;

// The window in 0-based screen coordinates, cut to the screen (a mode change
// behind the console's back may have made the screen smaller).
struct Frame {
  int left, top, right, bottom, columns, rows;
};

Frame FrameOf(const VideoView& v) {
  const WindowRect& w = g_console.window;
  return Frame{std::min(w.Left, v.columns) - 1,
               std::min(w.Top, v.rows) - 1,
               std::min(w.Right, v.columns) - 1,
               std::min(w.Bottom, v.rows) - 1,
               v.columns,
               v.rows};
}

Frame CurrentFrame() {
  return FrameOf(ViewVideo());
}

// The console's cursor is the BIOS cursor of page 0. It may stand outside the
// window (the status bar places it on its rows through the BIOS and writes
// there); writing then starts where it stands, and wrap and scroll still
// follow the window's edges. It is only kept on the screen.
struct Cursor {
  int x, y;  // 0-based screen coordinates
};

Cursor CursorOnScreen(int column, int row, const Frame& f) {
  return Cursor{std::min(column, f.columns - 1), std::min(row, f.rows - 1)};
}

Cursor ReadCursor(const Frame& f) {
  return CursorOnScreen(CursorColumn(0), CursorRow(0), f);
}

void BiosSetCursor(int x, int y) {
  Registers r;
  r.SetAH(0x02);
  r.SetDH(uint8_t(y));
  r.SetDL(uint8_t(x));
  Intr(0x10, r);
}

void StoreCursor(const Cursor& c) {
  if (g_console.direct)
    SetCursorPosition(0, c.y, c.x);
  else
    BiosSetCursor(c.x, c.y);
}

void BiosScrollUp(const Frame& f, int lines) {
  Registers r;
  r.SetAH(0x06);
  r.SetAL(uint8_t(lines));
  r.SetBH(g_console.attr);
  r.SetCH(uint8_t(f.top));
  r.SetCL(uint8_t(f.left));
  r.SetDH(uint8_t(f.bottom));
  r.SetDL(uint8_t(f.right));
  Intr(0x10, r);
}

// Scrolls the window up by `lines` (0 clears it), blanks in the current attribute.
void ScrollWindow(const Frame& f, int lines) {
  if (g_console.direct)
    ScrollUp(f.top, f.left, f.bottom, f.right, lines, g_console.attr);
  else
    BiosScrollUp(f, lines);
}

void LineFeed(const Frame& f, Cursor& c) {
  if (c.y < f.bottom) {
    ++c.y;
  } else {
    ScrollWindow(f, 1);
    c.y = f.bottom;
  }
}

// Int 10h 09h at (x, y): `count` cells of `ch` in the current attribute.
void BiosWriteCells(int x, int y, uint8_t ch, int count) {
  BiosSetCursor(x, y);
  Registers r;
  r.SetAH(0x09);
  r.SetAL(ch);
  r.SetBH(0);
  r.SetBL(g_console.attr);
  r.CX = uint16_t(count);
  Intr(0x10, r);
}

void FillDirect(int x, int y, int count, uint8_t ch) {
  uint8_t* cell = VideoCell(0, y, x);
  for (int i = 0; i < count; ++i) {
    cell[2 * i] = ch;
    cell[2 * i + 1] = g_console.attr;
  }
}

}  // namespace

void Window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || left > right || top > bottom || right > VideoColumns() ||
      bottom > VideoRows())
    return;
  g_console.window = WindowRect{left, top, right, bottom};
  StoreCursor(Cursor{left - 1, top - 1});
}

WindowRect GetWindow() {
  return g_console.window;
}

void GotoXY(int column, int row) {
  Frame f = CurrentFrame();
  if (column < 1 || row < 1 || column > f.right - f.left + 1 || row > f.bottom - f.top + 1) return;
  StoreCursor(Cursor{f.left + column - 1, f.top + row - 1});
}

int WhereX() {
  Frame f = CurrentFrame();
  return ReadCursor(f).x - f.left + 1;
}

int WhereY() {
  Frame f = CurrentFrame();
  return ReadCursor(f).y - f.top + 1;
}

uint8_t TextAttr() {
  return g_console.attr;
}

void SetTextAttr(uint8_t attr) {
  g_console.attr = attr;
}

void WriteChar(uint8_t ch) {
  Write(std::string_view(reinterpret_cast<const char*>(&ch), 1));
}

// CR, LF, BS and BEL; every other character is shown.
constexpr bool IsControl(uint8_t ch) {
  return ch <= 0x0D && ((1u << ch) & ((1u << 0x0D) | (1u << 0x0A) | (1u << 0x08) | (1u << 0x07)));
}

void Write(std::string_view text) {
  VideoView v = ViewVideo();
  Frame f = FrameOf(v);
  Cursor c = CursorOnScreen(v.cursor[0], v.cursor[1], f);
  uint8_t* screen = g_console.direct ? v.cells : nullptr;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    uint8_t ch = p[i];
    if (!IsControl(ch)) {
      if (screen) {
        // A run of shown characters, as far as the window's right edge.
        size_t room = c.x <= f.right ? size_t(f.right - c.x + 1) : 1;
        size_t end = std::min(n, i + room);
        end = FirstControl(p, i, end, 0x0E, IsControl);
        uint8_t* cell = screen + (c.y * f.columns + c.x) * 2;
        const uint8_t attr = g_console.attr;
        size_t k = i;
        for (; k + 8 <= end; k += 8, cell += 16) {  // eight cells in one go
          uint8_t cells[16];
          for (int j = 0; j < 8; ++j) {
            cells[2 * j] = p[k + size_t(j)];
            cells[2 * j + 1] = attr;
          }
          std::memcpy(cell, cells, 16);
        }
        for (; k < end; ++k, cell += 2) {
          cell[0] = p[k];
          cell[1] = attr;
        }
        c.x += int(end - i);
        i = end;
      } else {
        BiosWriteCells(c.x, c.y, ch, 1);
        ++c.x;
        ++i;
      }
      if (c.x > f.right) {
        c.x = f.left;
        LineFeed(f, c);
      }
      continue;
    }
    switch (ch) {
      case 0x0D:
        c.x = f.left;
        break;
      case 0x0A:
        LineFeed(f, c);
        break;
      case 0x08:
        if (c.x > f.left) --c.x;
        break;
      default: {  // BEL
        StoreCursor(c);
        Registers r;
        r.AX = 0x0E07;
        Intr(0x10, r);
        break;
      }
    }
    ++i;
  }
  StoreCursor(c);
}

void WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void ClrScr() {
  Frame f = CurrentFrame();
  ScrollWindow(f, 0);
  StoreCursor(Cursor{f.left, f.top});
}

void ClrEol() {
  Frame f = CurrentFrame();
  Cursor c = ReadCursor(f);
  int count = f.right - c.x + 1;
  if (count <= 0) return;
  if (g_console.direct) {
    FillDirect(c.x, c.y, count, ' ');
  } else {
    BiosWriteCells(c.x, c.y, ' ', count);
  }
}

void SetDirectVideo(bool on) {
  g_console.direct = on;
}

bool DirectVideo() {
  return g_console.direct;
}

void TextMode(int mode) {
  int base = mode & 0xFF;
  if (base > 3 && base != kMonoMode) base = kColourMode;
  Registers r;
  r.AX = uint16_t(base);
  Intr(0x10, r);
  if (mode & kFont8x8) {
    r.AX = 0x1112;
    r.BX = 0;
    Intr(0x10, r);
  }
  g_console.last_mode = base | (VideoRows() > 25 ? kFont8x8 : 0);
  g_console.window = WindowRect{1, 1, VideoColumns(), VideoRows()};
  g_console.attr = 0x07;
}

int LastMode() {
  return g_console.last_mode;
}

int ScreenRows() {
  return VideoRows();
}

int ScreenColumns() {
  return VideoColumns();
}

void ResetConsole() {
  g_console = ConsoleState();
  g_console.window = WindowRect{1, 1, VideoColumns(), VideoRows()};
  g_console.last_mode = VideoMode() | (VideoRows() > 25 ? kFont8x8 : 0);
}

void Sound(int hz) {
  constexpr int kPitHz = 1193182;
  int divisor = std::clamp(kPitHz / std::max(hz, 1), 1, 0xFFFF);
  PortOut(0x43, 0xB6);  // channel 2, low then high byte, square wave
  PortOut(0x42, uint8_t(divisor));
  PortOut(0x42, uint8_t(divisor >> 8));
  PortOut(0x61, uint8_t(PortIn(0x61) | 0x03));
}

void NoSound() {
  PortOut(0x61, uint8_t(PortIn(0x61) & 0xFC));
}

void Delay(int ms) {
  Clock& clock = MachineClock();
  int64_t end = clock.NowNs() + int64_t(ms) * 1'000'000;
  for (;;) {
    int64_t now = clock.NowNs();
    if (now >= end) break;
    YieldUntil(end);
    if (clock.Manual() && clock.NowNs() == now) break;
  }
}

}  // namespace pc::console
