// Shows a BIN screen image (DOORPC_SCREEN_DUMP) on this terminal in its
// colours, or as plain text with --text.
// Usage: screendump FILE [--text] [--columns N]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "pc/console/cp437.h"
#include "pc/console/renderer.h"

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
  std::string out;
  for (size_t row = 0; row * row_bytes < image.size(); ++row) {
    int last_attr = -1;
    std::string line;
    for (size_t col = 0; col < size_t(columns); ++col) {
      size_t at = row * row_bytes + col * 2;
      if (at + 1 >= image.size()) break;
      auto ch = uint8_t(image[at]);
      auto attr = uint8_t(image[at + 1]);
      if (!text && attr != last_attr) {
        line += pc::AttributeSgr(attr, false);
        last_attr = attr;
      }
      pc::AppendCp437AsUtf8(ch, line);
    }
    if (text) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
    } else {
      line += "\033[0m";
    }
    out += line + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
