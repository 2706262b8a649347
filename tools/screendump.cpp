// Shows a BIN screen image (DOORPC_SCREEN_DUMP) on this terminal in its
// colours, or as plain text with --text.
// Usage: screendump FILE [--text] [--columns N]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/console/screen_lines.h"
#include "tools/lib/tool_args.h"

namespace {

const char kUsage[] =
    "usage: screendump FILE [--text] [--columns N]\n"
    "\n"
    "Shows a BIN screen image (what DOORPC_SCREEN_DUMP saves: a character and its\n"
    "attribute for each cell, row after row) on this terminal in its colours.\n"
    "\n"
    "  --text          the characters only, without colours\n"
    "  --columns N     columns of a row, 1..132 [80]\n";

}  // namespace

// Reads the whole file into memory and prints it in one go. Returns 1 when the file cannot be
// read; --help returns 0 at once, without looking at the arguments after it.
int main(int argc, char** argv) {
  std::string path;
  bool text = false;
  int columns = 80;
  tools::ToolArgs args("screendump", std::vector<std::string>(argv + 1, argv + argc));
  while (args.Next()) {
    const std::string& a = args.Arg();
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--text") {
      text = true;
    } else if (a == "--columns") {
      columns = args.Number(1, 132);
    } else if (a.empty() || a[0] != '-') {
      if (!path.empty()) args.Fail("one FILE only, not " + path + " and " + a);
      path = a;
    } else {
      args.Unknown();
    }
  }
  if (path.empty()) args.Fail("no FILE given (see screendump --help)");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "screendump: cannot read %s\n", path.c_str());
    return 1;
  }
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t row_bytes = size_t(columns) * 2;
  // Rounds up to whole rows. With 80 columns a row is 160 bytes: 4000 bytes give 25 rows, and 4001
  // give 26 with the image padded to 4160. An empty file gives 0 rows.
  size_t rows = (image.size() + row_bytes - 1) / row_bytes;
  image.resize(rows * row_bytes, '\0');  // a short last row shows as blank
  pc::ScreenLinesOptions options;
  options.columns = columns;
  options.rows = int(rows);
  options.colour = !text;
  options.keep_rows = int(rows);
  options.line_end = "\n";
  std::string out = pc::ScreenLines(reinterpret_cast<const uint8_t*>(image.data()), options);
  // Written by length, so a zero byte in the text would not cut the output short.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
