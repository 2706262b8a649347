// The local screen as the adapter holds it: cells of video memory by
// absolute position, whole rows, the bar rows as caret highlighting draws
// them, the physical cursor and the door's text window.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pc/console/console.h"
#include "pc/console/video.h"
#include "pc/core/memory.h"

namespace kit::screen {

namespace con = pc::console;

// The default bar colours: black text, red highlight, on light grey.
constexpr uint8_t kPlain = 0x70, kBright = 0x74;

struct Cell {
  char ch;
  uint8_t attr;
  bool operator==(const Cell&) const = default;
};

inline void PrintTo(const Cell& c, std::ostream* os) {
  *os << "'" << c.ch << "'/" << std::hex << int(c.attr);
}

// A cell of the screen, 1-based, read from video memory.
inline Cell CellAt(int column, int row) {
  uint16_t ofs = uint16_t(((row - 1) * con::ScreenColumns() + (column - 1)) * 2);
  return {char(pc::Mem().Byte(pc::VideoSegment(), ofs)),
          pc::Mem().Byte(pc::VideoSegment(), uint16_t(ofs + 1))};
}

inline std::string RowText(int row) {
  std::string s;
  for (int column = 1; column <= 80; ++column) s += CellAt(column, row).ch;
  return s;
}

inline std::vector<Cell> Row(int row) {
  std::vector<Cell> cells;
  for (int column = 1; column <= 80; ++column) cells.push_back(CellAt(column, row));
  return cells;
}

inline std::vector<uint8_t> VideoBytes() {
  std::vector<uint8_t> bytes;
  for (uint16_t ofs = 0; ofs < 80 * 25 * 2; ++ofs)
    bytes.push_back(pc::Mem().Byte(pc::VideoSegment(), ofs));
  return bytes;
}

// What a bar line written with caret highlighting looks like, the rest of
// the row cleared in the colour the line ended with. `on` is the highlight
// state, carried from line to line.
inline std::vector<Cell> BarRow(const std::string& line, bool& on, uint8_t start = kPlain) {
  std::vector<Cell> cells;
  uint8_t attr = start;
  for (char c : line) {
    if (c == '^') {
      attr = on ? kPlain : kBright;
      on = !on;
    } else if (cells.size() < 80) {
      cells.push_back({c, attr});
    }
  }
  while (cells.size() < 80) cells.push_back({' ', attr});
  return cells;
}

// The physical cursor, 1-based.
struct Where {
  int column, row;
  bool operator==(const Where&) const = default;
};
inline void PrintTo(const Where& w, std::ostream* os) {
  *os << "(" << w.column << "," << w.row << ")";
}
inline Where Cursor() {
  con::WindowRect w = con::GetWindow();
  return {con::WhereX() + w.Left - 1, con::WhereY() + w.Top - 1};
}

// The door's text window as "left,top,right,bottom".
inline std::string WindowNow() {
  con::WindowRect w = con::GetWindow();
  return std::to_string(w.Left) + "," + std::to_string(w.Top) + "," + std::to_string(w.Right) +
         "," + std::to_string(w.Bottom);
}

}  // namespace kit::screen
