#include "pc/console/screen_lines.h"

#include <algorithm>

#include "pc/console/cp437.h"
#include "pc/console/renderer.h"

namespace pc {
namespace {

// A cell that shows nothing: a blank on a black background, or any blank
// when the colours are left out.
bool Blank(uint8_t ch, uint8_t attr, bool mono, bool colour) {
  if (ch != 0x00 && ch != 0x20 && ch != 0xFF) return false;
  if (!colour) return true;
  if (mono) return (attr & 0x77) != 0x70 && (attr & 0x07) != 0x01;  // reverse, underline
  return (attr & 0x70) == 0;
}

}  // namespace

std::string ScreenLines(const uint8_t* cells, const ScreenLinesOptions& o) {
  int width = std::clamp(std::min(o.columns, o.width), 0, o.columns);
  auto used = [&](int row) {  // columns of the row up to its last non-blank cell
    const uint8_t* line = cells + size_t(row) * size_t(o.columns) * 2;
    int n = width;
    while (n > 0 && Blank(line[2 * (n - 1)], line[2 * (n - 1) + 1], o.mono, o.colour)) --n;
    return n;
  };
  int last = std::min(o.keep_rows, o.rows);
  for (int row = o.rows - 1; row >= last; --row) {
    if (used(row) > 0) {
      last = row + 1;
      break;
    }
  }
  std::string out;
  for (int row = 0; row < last; ++row) {
    const uint8_t* line = cells + size_t(row) * size_t(o.columns) * 2;
    int n = used(row);
    int attr = -1;
    for (int c = 0; c < n; ++c) {
      if (o.colour && line[2 * c + 1] != attr) {
        attr = line[2 * c + 1];
        out += AttributeSgr(uint8_t(attr), o.mono);
      }
      AppendCp437AsUtf8(line[2 * c], out);
    }
    if (o.colour) out += "\033[0m";
    out += o.line_end;
  }
  return out;
}

}  // namespace pc
