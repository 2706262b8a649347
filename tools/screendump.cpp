// Shows a BIN screen image (DOORPC_SCREEN_DUMP) on this terminal in its
// colours, or as plain text with --text.
// Usage: screendump FILE [--text] [--columns N]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "pc/console/screen_lines.h"

int main(int argc, char** argv) {
  const char* path = nullptr;
  bool text = false;
  int columns = 80;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--text") == 0) {
      text = true;
    } else if (std::strcmp(argv[i], "--columns") == 0 && i + 1 < argc) {
      columns = std::atoi(argv[++i]);
    } else if (argv[i][0] != '-' && !path) {
      path = argv[i];
    } else {
      std::fprintf(stderr, "usage: screendump FILE [--text] [--columns N]\n");
      return 2;
    }
  }
  if (!path || columns < 1 || columns > 132) {
    std::fprintf(stderr, "usage: screendump FILE [--text] [--columns N]\n");
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "screendump: cannot read %s\n", path);
    return 1;
  }
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t row_bytes = size_t(columns) * 2;
  size_t rows = (image.size() + row_bytes - 1) / row_bytes;
  image.resize(rows * row_bytes, '\0');  // a short last row shows as blank
  pc::ScreenLinesOptions options;
  options.columns = columns;
  options.rows = int(rows);
  options.colour = !text;
  options.keep_rows = int(rows);
  options.line_end = "\n";
  std::string out = pc::ScreenLines(reinterpret_cast<const uint8_t*>(image.data()), options);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
