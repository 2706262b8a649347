/*
 * Checks the file of screen contents that the machine writes while shutting down when
 * DOORPC_SCREEN_DUMP names a path. Each test boots through the fixture, fills video memory and the
 * BIOS data area directly, calls Shutdown and reads the file back. The fixture's TearDown only
 * removes files, so a test must pair each BootWith with its own Shutdown.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/console/terminal.h"
#include "pc/core/memory.h"
#include "pc/machine.h"

namespace pc {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A path that can't be opened gives an empty vector, not an error; the unwritable path test
  // relies on that.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ScreenDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    char dir[] = "/tmp/screen_dump_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/SCREEN.BIN";
    setting_ = "DOORPC_SCREEN_DUMP=" + path_;
    SetTerminalFds(STDIN_FILENO, STDOUT_FILENO);
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  void BootWith(const std::string& dump_setting) {
    // The environment holds bare pointers, so the text is copied into a member first: a caller may
    // pass a temporary, as the unwritable path test does.
    env_setting_ = dump_setting;
    env_[0] = console_;
    env_[1] = env_setting_.data();
    env_[2] = nullptr;
    Boot(0, nullptr, env_);
  }

  std::string dir_, path_, setting_, env_setting_;
  // Nineteen characters and the closing zero fill the array exactly; a longer setting needs a
  // larger one.
  char console_[20] = "DOORPC_CONSOLE=none";
  char* env_[3] = {};
};

TEST_F(ScreenDumpTest, WritesTheVisibleScreenAsCharacterAttributePairs) {
  struct Case {
    int mode, rows;
  } cases[] = {{3, 25}, {3, 50}, {7, 25}};
  for (const Case& c : cases) {
    BootWith(setting_);
    SetBdaByte(bda::kVideoMode, uint8_t(c.mode));
    SetBdaWord(bda::kColumns, 80);
    SetBdaByte(bda::kRowsMinusOne, uint8_t(c.rows - 1));
    uint16_t seg = c.mode == 7 ? kMonoVideoSeg : kColourVideoSeg;
    std::vector<uint8_t> expected;
    // A row is 80 cells of two bytes, so 25 rows make 4000 bytes and 50 rows make 8000.
    for (int i = 0; i < c.rows * 160; ++i) {
      // Rows plus mode gives the three cases different starting values (28, 53 and 32), so a file
      // left over from the case before can't pass for the new one.
      uint8_t v = uint8_t(i * 7 + c.rows + c.mode);
      Mem().SetByte(seg, uint16_t(i), v);
      expected.push_back(v);
    }
    // The row after the screen is not part of the image.
    Mem().SetByte(seg, uint16_t(c.rows * 160), 0xEE);
    Shutdown();
    EXPECT_EQ(ReadFile(path_), expected) << "mode " << c.mode << " rows " << c.rows;
  }
}

TEST_F(ScreenDumpTest, UnwritablePathDoesNotStopTheShutdown) {
  // The directory "missing" is not created, so the file can't be opened for writing.
  BootWith("DOORPC_SCREEN_DUMP=" + dir_ + "/missing/SCREEN.BIN");
  Shutdown();
  EXPECT_TRUE(ReadFile(dir_ + "/missing/SCREEN.BIN").empty());
  // The machine can be built again afterwards.
  BootWith(setting_);
  Shutdown();
  EXPECT_EQ(ReadFile(path_).size(), 25u * 160u);
}

}  // namespace
}  // namespace pc
