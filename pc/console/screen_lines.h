// The text screen as lines for a terminal's normal screen, where a shell
// prompt follows it: each row's glyphs in UTF-8 with the renderer's colours
// (or plain), blank ends of rows left out, each line ending with the colours
// reset. The sysop's terminal gets the last screen this way at exit, and the
// screen-dump viewer shows a saved screen with it.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

struct ScreenLinesOptions {
  int columns = 80;    // cells per row in `cells`
  int rows = 25;       // rows in `cells`
  bool mono = false;   // mode 7 attributes
  bool colour = true;  // false: characters only
  int width = 132;     // at most this many columns of each row (the terminal's width)
  int keep_rows = 0;   // these rows always; the ones after them up to the last non-blank one
  const char* line_end = "\r\n";  // a terminal in any output mode starts the next line at its left
};

// `cells` holds character and attribute pairs, row after row.
std::string ScreenLines(const uint8_t* cells, const ScreenLinesOptions& options);

}  // namespace pc
