// The screen-dump viewer turns a BIN image back into the screen's text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Standard error is folded into the returned text, so a usage message can be checked too; the
// shell splits `args` at spaces.
std::string Viewer(const std::string& args) {
  std::string out;
  FILE* p = popen((std::string(DOOR_BIN_DIR) + "/screendump " + args + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(ScreenDump, ShowsTheCharactersOfEachRowAndTheirColours) {
  std::string path = testing::TempDir() + "/screen.bin";
  // Two rows of 80 cells, each a character byte then its attribute, so the second row starts at
  // byte 160.
  std::string image(2 * 160, '\0');
  for (int col = 0; col < 80; ++col) {
    image[size_t(col * 2)] = ' ';
    image[size_t(160 + col * 2)] = ' ';
    image[size_t(col * 2 + 1)] = 0x07;
    image[size_t(160 + col * 2 + 1)] = 0x1E;
  }
  const std::string first = "Hi \xB7\xC4";  // CP437 box pieces become their glyphs
  for (size_t i = 0; i < first.size(); ++i) image[i * 2] = first[i];
  image[160] = 'Y';
  // The temporary stream closes as this statement ends, so the image is written out before the
  // viewer reads it.
  std::ofstream(path, std::ios::binary) << image;

  EXPECT_EQ(Viewer(path + " --text"), "Hi \u2556\u2500\nY\n");
  std::string coloured = Viewer(path);
  EXPECT_NE(coloured.find("\033[0;37;40mHi "), std::string::npos) << coloured;
  // Attribute 0x1E is PC colour 14 on 1: bright yellow is ANSI 93, and blue is ANSI 4, hence 44.
  EXPECT_NE(coloured.find("\033[0;93;44mY"), std::string::npos) << coloured;
  EXPECT_NE(Viewer("").find("screendump: no FILE given (see screendump --help)"),
            std::string::npos);
}

}  // namespace
