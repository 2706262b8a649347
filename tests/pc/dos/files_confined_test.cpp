// A drive mapped to a directory keeps the door beneath it, links included;
// only regular files open as DOS files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pc/core/settings.h"
#include "pc/dos/dos.h"
#include "pc/dos/find.h"
#include "pc/dos/handles.h"
#include "pc/dos/names.h"
#include "tests/pc/helpers/dos_disk.h"

namespace pc {
namespace {

// D: is the board's directory; a directory beside it holds what the door
// must not reach. E: is mapped to / and gives the whole host.
class ConfinedDriveTest : public DosDiskTest {
 protected:
  void SetUp() override {
    DosDiskTest::SetUp();
    outside_ = dir_ + ".outside";
    ASSERT_EQ(mkdir(outside_.c_str(), 0777), 0);
    std::ofstream(outside_ + "/secret") << "host secret";
    ASSERT_EQ(mkdir(Host("sub").c_str(), 0777), 0);
    Put("sub/f", "inside");
    Link(outside_, "esc");                    // a directory out of the drive
    Link(outside_ + "/secret", "pw");         // a file out of the drive
    Link("../" + Base(outside_), "up");       // relative, and out
    Link("sub", "in");                        // relative, and in
    Link(dir_ + "/sub/f", "absin");           // absolute, and in
    Link(outside_ + "/missing", "dangling");  // leads out to nothing
    Shutdown();
    std::string e = "DOORPC_DRIVE_E=/";
    char* env[] = {drive_.data(), e.data(), console_.data(), nullptr};
    Boot(1, argv_, env);
    SetIoChecking(false);
  }
  void TearDown() override {
    DosDiskTest::TearDown();
    EXPECT_EQ(std::system(("rm -rf '" + outside_ + "'").c_str()), 0);
  }

  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), Host(rel).c_str()), 0) << rel;
  }
  static std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  std::string outside_;
};

TEST_F(ConfinedDriveTest, LinksThatLeadOutOfTheDriveAreRefused) {
  const std::string denied = "error " + std::to_string(dos_error::kAccessDenied);
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"D:\\ESC\\SECRET", denied},
      {"D:\\PW", denied},
      {"D:\\UP\\SECRET", denied},
      {"D:\\DANGLING", denied},
      {"D:\\IN\\F", "inside"},
      {"D:\\ABSIN", "inside"},
      {"D:\\SUB\\..\\IN\\F", "inside"},
      // A drive mapped to / reaches the whole host, by links too.
      {"E:" + Host("esc/secret"), "host secret"},
  };
  for (const Case& c : cases) EXPECT_EQ(ContentsOf(c.name), c.expected) << c.name;
}

TEST_F(ConfinedDriveTest, NoOtherCallReachesOutEither) {
  uint16_t h = 0;
  EXPECT_EQ(DosCreate("D:\\ESC\\NEW", 0, h), dos_error::kAccessDenied);
  EXPECT_EQ(DosCreate("D:\\DANGLING", 0, h), dos_error::kAccessDenied);
  struct stat st;
  EXPECT_NE(stat((outside_ + "/NEW").c_str(), &st), 0);
  EXPECT_NE(stat((outside_ + "/missing").c_str(), &st), 0);
  EXPECT_EQ(DosDelete("D:\\ESC\\SECRET"), dos_error::kAccessDenied);
  EXPECT_EQ(DosMakeDirectory("D:\\ESC\\DIR"), dos_error::kAccessDenied);
  EXPECT_EQ(ChangeDirectory("D:\\ESC"), dos_error::kAccessDenied);
  uint16_t attributes = 0;
  EXPECT_EQ(DosGetAttributes("D:\\PW", attributes), dos_error::kAccessDenied);
  EXPECT_EQ(stat((outside_ + "/secret").c_str(), &st), 0);

  // A search of the drive lists what is in it, not what its links lead to.
  std::string found;
  FarPtr dta(kSeg, 0x300);
  for (uint16_t e = DosFindFirst("D:\\*.*", 0, dta); e == 0; e = DosFindNext(dta))
    found += ReadAsciiz(FarPtr(kSeg, uint16_t(0x300 + dta::kName))) + " ";
  EXPECT_EQ(found, "ABSIN ");
}

TEST_F(ConfinedDriveTest, ALinkPutInPlaceAfterTheNameWasMappedIsRefused) {
  DosName n;
  ASSERT_EQ(ResolveDosName("D:\\SUB\\F", n), 0);
  std::ofstream(outside_ + "/f") << "swapped";
  ASSERT_EQ(std::system(("rm -rf '" + Host("sub") + "'").c_str()), 0);
  Link(outside_, "sub");
  int fd = OpenMappedName(n, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  EXPECT_LT(fd, 0);
}

TEST_F(ConfinedDriveTest, OnlyRegularFilesOpen) {
  // A FIFO would block the open, or the first read, for ever.
  ASSERT_EQ(mkfifo(Host("PCEDOOR.DA0").c_str(), 0666), 0);
  alarm(10);  // a hang fails the test instead of holding the run
  uint16_t h = 0;
  for (uint8_t mode : {0x20, 0x22, 0x40, 0x42})
    EXPECT_EQ(DosOpen("D:\\PCEDOOR.DA0", mode, h), dos_error::kAccessDenied) << int(mode);
  EXPECT_EQ(DosCreate("D:\\PCEDOOR.DA0", 0, h), dos_error::kAccessDenied);
  EXPECT_EQ(DosOpen("D:\\SUB", 0x40, h), dos_error::kAccessDenied);
  alarm(0);
}

}  // namespace
}  // namespace pc
