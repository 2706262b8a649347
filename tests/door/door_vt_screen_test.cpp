// The caller's screen on a VT-style terminal: what a remote caller receives,
// drawn by libvterm, is the kit's own local screen cell for cell (the
// local text window, below the status bar), on a CP437 line and on a
// UTF-8 one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/door/caller_socket.h"
#include "tests/door/process.h"
#include "tests/vterm_screen.h"

namespace door_test {
namespace {

constexpr int kRows = 25, kColumns = 80;
constexpr int kBarRows = 2;  // the status bar stands above the local window

struct Charset {
  const char* name;
  const char* wire_options;
  bool utf8;
};

class CallerScreen : public ::testing::TestWithParam<Charset> {};

TEST_P(CallerScreen, IsTheLocalScreenCellForCell) {
  const Charset& c = GetParam();
  std::string dir = TempDir();
  ProcessResult made =
      RunProcess({std::string(DOOR_BIN_DIR) + "/boardfile", "write", dir, "--remote", "--baud",
                  "9600", "--board-name", "Terminal \xb0\xb1\xb2 Velocity"},
                 {}, "");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // Lines before the front screen: the clear must still bring it to the top.
  FILE* f = fopen((dir + "/DEMO").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("Hello from the DEMO file\r\nsecond line", f);
  fclose(f);
  CallerSocket d =
      StartDoorOnSocket(dir, {"DOORPC_SCREEN_DUMP=" + dir + "/screen.bin"}, c.wire_options, dir);
  ASSERT_GT(d.pid, 0);
  std::string got = ReadUntil(d.caller, "Oo [Press any key to Continue!] oO \r\n");
  ASSERT_EQ(write(d.caller, "x", 1), 1);
  got += ReadUntil(d.caller, "\033[0m", 10);
  ASSERT_EQ(WaitExit(d.pid), 0);
  close(d.caller);
  close(d.line);

  std::string dump = ReadFile(dir + "/screen.bin");
  ASSERT_EQ(dump.size(), size_t(kRows * kColumns * 2));
  test_util::VtermScreen caller(kRows, kColumns, c.utf8);
  caller.Feed(got);
  int differences = 0;
  for (int row = 0; row < kRows - kBarRows; ++row)
    for (int col = 0; col < kColumns; ++col) {
      auto [ch, attr] = caller.Cell(row, col);
      auto local_ch = uint8_t(dump[size_t((row + kBarRows) * 160 + col * 2)]);
      auto local_attr = uint8_t(dump[size_t((row + kBarRows) * 160 + col * 2 + 1)]);
      // A blank shows only its background. A terminal reading bytes as they
      // come has its own glyph for a CP437 character above 7Fh: it must take
      // one cell, with the colours, and shift nothing.
      uint8_t mask = ch == ' ' && local_ch == ' ' ? 0x70 : 0xFF;
      bool same_char = ch == local_ch || (!c.utf8 && local_ch >= 0x80 && ch != ' ');
      if ((!same_char || (attr & mask) != (local_attr & mask)) && differences++ < 5)
        ADD_FAILURE() << "row " << row + 1 << " column " << col + 1 << ": caller '" << ch
                      << "' attr " << int(attr) << ", local '" << local_ch << "' attr "
                      << int(local_attr) << "\ncaller's row: " << DumpRow(dump, row + kBarRows + 1);
    }
  EXPECT_EQ(differences, 0);
  // The front screen is really there, from the top row.
  EXPECT_EQ(DumpRow(dump, kBarRows + 1).rfind("- --- ---- -----------", 0), 0u);
  size_t corner = DumpRow(dump, kBarRows + 2).find('\xb7');
  ASSERT_NE(corner, std::string::npos);
  if (c.utf8) {
    EXPECT_EQ(caller.Cell(1, int(corner)).first, 0xB7);
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerScreen,
                         ::testing::Values(Charset{"Cp437", "", false},
                                           Charset{"Utf8", ",utf8", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace door_test
