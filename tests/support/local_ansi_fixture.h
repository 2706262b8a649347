// A booted machine with the local ANSI writer on a fresh console.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pc/console/console.h"
#include "pc/console/video.h"
#include "pc/machine.h"
#include "support/local_ansi.h"

namespace kit {

class LocalAnsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static char* no_env[] = {nullptr};
    pc::Boot(1, argv_, no_env);
    ResetAnsiWriter();
  }
  void TearDown() override { pc::Shutdown(); }

  // As Print hands text over: whole texts of up to 255 characters.
  static void Feed(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size(); at += 255) LocalAnsiWrite(Text(bytes.substr(at, 255)));
  }
  // Cells by absolute 1-based column and row.
  static uint8_t Char(int col, int row) { return pc::VideoCell(0, row - 1, col - 1)[0]; }
  static uint8_t Attr(int col, int row) { return pc::VideoCell(0, row - 1, col - 1)[1]; }
  static std::string Row(int row, int col = 1, int count = 80) {
    std::string s;
    for (int i = 0; i < count; ++i) s += char(Char(col + i, row));
    return s;
  }
  static void FillScreen(char ch = '.', uint8_t attr = 0x11) {
    for (int row = 0; row < pc::VideoRows(); ++row)
      for (int col = 0; col < pc::VideoColumns(); ++col) {
        pc::VideoCell(0, row, col)[0] = uint8_t(ch);
        pc::VideoCell(0, row, col)[1] = attr;
      }
  }

  char name_[8] = "DOOR";
  char* argv_[2] = {name_, nullptr};
};

}  // namespace kit
