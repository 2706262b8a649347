/*
 * Checks FileFound against a real temporary directory that is made the DOS current directory, so
 * that relative DOS names resolve inside it. SetUp boots the machine, builds the files and then
 * changes directory through INT 21h; TearDown deletes the tree before shutting down.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/dos.h"
#include "pc/dos/memory.h"
#include "support/local_ansi.h"
#include "tests/support/local_ansi_fixture.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// FileFound against real host files through the machine's DOS.
class FileFoundTest : public LocalAnsiTest {
 protected:
  void SetUp() override {
    LocalAnsiTest::SetUp();
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/filefoundXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "DEMO.ANS") << "x";
    fs::create_directory(dir_ / "SUB");
    std::ofstream(dir_ / "SUB" / "INNER.TXT") << "y";
    // The DOS current directory (not the host's) becomes the temporary one.
    std::string dos_dir = "C:" + dir_.string();
    for (char& c : dos_dir)
      if (c == '/') c = '\\';
    pc::FarPtr at = pc::Mem().FarOf(pc::ReserveGlobal(128));
    pc::WriteAsciiz(at, dos_dir);
    pc::Registers r;
    // AH=3Bh sets the current directory from the zero-terminated path at DS:DX; carry reports
    // failure.
    r.AX = 0x3B00;
    r.DS = at.Seg;
    r.DX = at.Ofs;
    pc::Intr(0x21, r);
    ASSERT_FALSE(r.Carry()) << "set directory failed: " << r.AX;
  }
  void TearDown() override {
    std::error_code ignored;
    // TearDown also runs after a failed SetUp, when dir_ may still be empty.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
    LocalAnsiTest::TearDown();
  }
  fs::path dir_;
};

TEST_F(FileFoundTest, FindsFilesByTheirDosNames) {
  const std::pair<std::string, bool> cases[] = {
      {"DEMO.ANS", true},      {"demo.ans", true},   {"SUB\\INNER.TXT", true},
      {"sub/inner.txt", true}, {"DEMO", false},      {"MISSING.ANS", false},
      {"SUB", false},          {"INNER.TXT", false}, {"", false},
  };
  for (const auto& [name, found] : cases) EXPECT_EQ(FileFound(Text(name)), found) << name;
}

// 33 times ".\" is 66 characters and "SUB\INNER.TXT" adds 13, which makes 79. One character less
// asks for INNER.TX, which does not exist.
TEST_F(FileFoundTest, NameIsCutTo79Characters) {
  std::string long_name;
  for (int i = 0; i < 33; ++i) long_name += ".\\";
  long_name += "SUB\\INNER.TXT";
  ASSERT_EQ(long_name.size(), 79u);
  EXPECT_TRUE(FileFound(Text(long_name)));
  EXPECT_TRUE(FileFound(Text(long_name + "XYZ")));  // the rest is not looked at
  EXPECT_FALSE(FileFound(Text(long_name.substr(0, 78))));
}

}  // namespace
}  // namespace kit
