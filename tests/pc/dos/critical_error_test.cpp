// int 24h raised for a drive that cannot be reached, and 29h's file names
// parsed into FCBs.
#include <gtest/gtest.h>

#include <cstring>

#include "pc/dos/critical_error.h"
#include "tests/pc/helpers/dos_disk.h"

namespace pc {
namespace {

class CriticalErrorTest : public DosDiskTest {
 protected:
  void SetUp() override {
    // Drive A: stands for a floppy drive with no disk in it.
    DosDiskTest::SetUp();
    Shutdown();
    floppy_ = "DOORPC_DRIVE_A=/nonexistent/doorpc-floppy";
    char* env[] = {floppy_.data(), drive_.data(), console_.data(), nullptr};
    Boot(1, argv_, env);
  }
  std::string floppy_;
};

struct Raised {
  int count = 0;
  uint8_t drive = 0xFF, ah = 0;
  uint16_t di = 0;
  uint8_t answer = critical_action::kFail;
};
Raised g_raised;

TEST_F(CriticalErrorTest, DriveNotReadyAsksTheHandlerAndFailsAsItSays) {
  struct Case {
    uint8_t answer;
    int result;
  } cases[] = {{critical_action::kFail, -kFailOnInt24},
               {critical_action::kIgnore, -kDriveNotReady}};
  SetVector(0x24, RegisterRomHandler([](Registers& r) {
              ++g_raised.count;
              g_raised.drive = r.AL();
              g_raised.ah = r.AH();
              g_raised.di = r.DI;
              r.SetAL(g_raised.answer);
            }));
  for (const Case& c : cases) {
    g_raised = Raised();
    g_raised.answer = c.answer;
    EXPECT_EQ(Dos(0x4300, "A:\\GAME.EXE"), c.result);
    EXPECT_EQ(g_raised.count, 1);
    EXPECT_EQ(g_raised.drive, 0);      // A:
    EXPECT_EQ(g_raised.di & 0xFF, 2);  // not ready
    EXPECT_EQ(g_raised.ah & 0x80, 0);  // a disk error
  }
  // Retry asks again until the handler gives up.
  g_raised = Raised();
  g_raised.answer = critical_action::kRetry;
  EXPECT_EQ(Dos(0x3D00, "A:\\GAME.EXE"), -kDriveNotReady);
  EXPECT_GT(g_raised.count, 1);
  // A drive that is there raises nothing.
  g_raised = Raised();
  Put("X.TXT", "x");
  EXPECT_GE(Dos(0x4300, "D:\\X.TXT"), 0);
  EXPECT_EQ(g_raised.count, 0);
}

TEST_F(CriticalErrorTest, DosOwnHandlerFailsWithoutAWord) {
  EXPECT_EQ(Dos(0x4E00, "A:\\*.*", 0x16), -kFailOnInt24);
}

TEST_F(CriticalErrorTest, FileNamesParseIntoFcbs) {
  struct Case {
    const char* text;
    uint8_t flags;
    uint8_t result;
    uint8_t drive;
    const char* name;
    uint16_t consumed;
  } cases[] = {
      {"  game.exe rest", 0x01, 0, 0, "GAME    EXE", 10},
      {";d:*.c", 0x01, 1, 4, "????????C  ", 6},
      {"q:x", 0x00, 0xFF, 17, "X          ", 3},
      {"who?", 0x00, 1, 0, "WHO?       ", 4},
      {"verylongname.text", 0x00, 0, 0, "VERYLONGTEX", 17},
      {" /c dir", 0x01, 0, 0, "           ", 1},
  };
  for (const Case& c : cases) {
    Name(c.text, 0);
    std::memset(Mem().At(kSeg, 0x400), 0x55, 16);
    Registers r;
    r.AX = uint16_t(0x2900 | c.flags);
    r.DS = kSeg;
    r.SI = 0;
    r.ES = kSeg;
    r.DI = 0x400;
    Intr(0x21, r);
    EXPECT_EQ(r.AL(), c.result) << c.text;
    EXPECT_EQ(Mem().Byte(kSeg, 0x400), c.drive) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Mem().At(kSeg, 0x401)), 11), c.name) << c.text;
    EXPECT_EQ(r.SI, c.consumed) << c.text;
  }
  // With bits 1-3 a missing drive, name and extension leave the FCB as it was.
  Name("", 0);
  std::memset(Mem().At(kSeg, 0x400), 0x55, 16);
  Registers r;
  r.AX = 0x290E;
  r.DS = kSeg;
  r.ES = kSeg;
  r.DI = 0x400;
  Intr(0x21, r);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Mem().Byte(kSeg, uint16_t(0x400 + i)), 0x55) << i;
}

}  // namespace
}  // namespace pc
