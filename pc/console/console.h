// The text console above the video adapter: a text window, a current text
// attribute, a window-relative cursor, writing with wrap and scroll, clear
// window and clear to end of line, by direct video or through the BIOS.
//
// The cursor is the BIOS cursor of page 0 (0040:0050), so the renderer shows
// it and BIOS cursor moves are the console's too. Writing starts where it
// stands, even outside the window (the status bar draws its rows that way);
// wrap goes from the window's right edge to its left edge on the next row,
// and a line feed on the window's bottom row scrolls only the window, the
// new line blank in the current attribute.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pc::console {

// The first of p[at, end) below `limit` (at most 80h), or `end`. Text is
// mostly shown characters: it is looked at eight bytes at a time.
inline size_t FirstBelow(const uint8_t* p, size_t at, size_t end, uint8_t limit) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const uint64_t below = kOnes * limit;
  for (; at + 8 <= end; at += 8) {
    uint64_t x;
    std::memcpy(&x, p + at, 8);
    if ((x - below) & ~x & kHigh) break;  // some byte is below the limit
  }
  while (at < end && p[at] >= limit) ++at;
  return at;
}

// The first of p[at, end) that `is_control` takes, or `end`; every byte it
// takes is below `limit`.
template <typename IsControl>
size_t FirstControl(const uint8_t* p, size_t at, size_t end, uint8_t limit, IsControl is_control) {
  for (;; ++at) {
    at = FirstBelow(p, at, end, limit);
    if (at == end || is_control(p[at])) return at;
  }
}

// Text modes: 3 colour, 7 monochrome; add kFont8x8 for 43 (EGA) or 50 (VGA) rows.
constexpr int kMonoMode = 7;
constexpr int kColourMode = 3;
constexpr int kFont8x8 = 0x100;

struct WindowRect {
  int Left = 1, Top = 1, Right = 80, Bottom = 25;  // absolute, 1-based, inclusive
};

void Window(int left, int top, int right, int bottom);  // ignored when outside the screen
WindowRect GetWindow();
void GotoXY(int column, int row);  // window-relative; ignored outside the window
int WhereX();  // window-relative; below 1 when the cursor stands left of / above the window
int WhereY();
uint8_t TextAttr();
void SetTextAttr(uint8_t attr);
// CR, LF, BS and BEL act as control characters; everything else is shown.
void WriteChar(uint8_t ch);
void Write(std::string_view text);
void WriteLine(std::string_view text);
void ClrScr();  // clears the window and homes the cursor
void ClrEol();  // from the cursor to the window's right edge
void SetDirectVideo(bool on);
bool DirectVideo();
void TextMode(int mode);
int LastMode();
int ScreenRows();
int ScreenColumns();

// The start-up state: the whole screen as the window, light grey on black,
// direct video, the mode found as the last mode. Boot runs it after the adapter.
void ResetConsole();

// The speaker: a tone of `hz` on PIT channel 2 gated through port 61h, and off.
void Sound(int hz);
void NoSound();
// Waits `ms` milliseconds of machine time, giving up the time slice. A
// hand-driven clock that does not move while waiting ends the wait early.
void Delay(int ms);

}  // namespace pc::console
