/*
 * Checks how DOS path names are resolved to host files and directories, and how the current drive
 * and each drive's current directory steer that. The tests put entries on the host side and look
 * them up through DOS, or make them through DOS and look for them on the host. ContentsOf and
 * GetDir fold success and failure into one string, so a single comparison covers either the data
 * or "error N" with the DOS error number.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include "pc/dos/folded_names.h"
#include "pc/dos/handles.h"
#include "pc/dos/names.h"
#include "tests/pc/helpers/dos_disk.h"

namespace pc {
namespace {

class DosNamesTest : public DosDiskTest {
 protected:
  // Asks int 21h function 47h for a drive's current directory, where 0 is the current drive, 1 is
  // A: and 4 is D:. DOS writes the path without drive letter or leading backslash, so a root
  // directory comes back as "". The buffer sits at offset 200h because Dos() with a name writes
  // that name at offset 0 of the same segment.
  std::string GetDir(uint8_t drive) {
    Registers r;
    r.AX = 0x4700;
    r.DX = drive;
    r.DS = kSeg;
    r.SI = 0x200;
    if (Dos(r) < 0) return "error " + std::to_string(r.AX);
    return ReadAsciiz(FarPtr(kSeg, 0x200));
  }
};

TEST_F(DosNamesTest, NamesAreMatchedWithoutRegardToCaseWithEitherSeparator) {
  ASSERT_EQ(mkdir(Host("Board").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(Host("Board/Gen").c_str(), 0777), 0);
  Put("Board/Gen/Welcome.Ans", "hello");
  // The forms with ".." climbing above the root must stay at the root, and "D:BOARD" without a
  // backslash works because D:'s current directory is still its root here.
  const char* names[] = {
      "D:\\BOARD\\GEN\\WELCOME.ANS",         "D:/board/gen/welcome.ans",
      "d:\\Board/GEN\\welcome.ANS",          "D:\\BOARD\\.\\GEN\\..\\GEN\\WELCOME.ANS",
      "D:\\..\\..\\BOARD\\GEN\\WELCOME.ANS", "D:BOARD\\GEN\\WELCOME.ANS",
  };
  for (const char* n : names) EXPECT_EQ(ContentsOf(n), "hello") << n;
  Put("Board/NoExt", "plain");
  EXPECT_EQ(ContentsOf("D:\\BOARD\\NOEXT."), "plain") << "a trailing dot is no extension";
  // A missing last part is error 2 (file not found), but a missing directory on the way, or a file
  // used as one, is error 3 (path not found).
  EXPECT_EQ(ContentsOf("D:\\BOARD\\GEN\\NOPE.ANS"), "error 2");
  EXPECT_EQ(ContentsOf("D:\\BOARD\\NOPE\\WELCOME.ANS"), "error 3");
  EXPECT_EQ(ContentsOf("D:\\BOARD\\GEN\\WELCOME.ANS\\X"), "error 3");
}

TEST_F(DosNamesTest, SeveralHostSpellingsGiveADeterministicMatch) {
  // The three spellings are separate files only where the host file system is case-sensitive;
  // otherwise each Put would overwrite the one before.
  Put("abc.txt", "lower");
  Put("Abc.txt", "mixed");
  Put("ABC.TXT", "upper");
  struct Case {
    const char* dos;
    const char* expected;
  } cases[] = {
      {"D:\\abc.txt", "lower"},  // an exact spelling wins
      {"D:\\Abc.txt", "mixed"}, {"D:\\ABC.TXT", "upper"},
      {"D:\\aBC.TXT", "upper"},  // else the smallest host name: "ABC.TXT"
      {"D:\\abc.TXT", "upper"},
  };
  for (const Case& c : cases) EXPECT_EQ(ContentsOf(c.dos), c.expected) << c.dos;
}

// What a search of a settled directory learnt answers the next names that
// are not there; a change to the directory is seen at once.
TEST_F(DosNamesTest, KeptNamesOfADirectoryFollowItsChanges) {
  struct Settle {
    // Cuts the settle time to 20 ms for this test; the destructor puts 3 seconds back even when a
    // failed ASSERT returns early.
    Settle() { SetFoldedNamesSettleTime(std::chrono::milliseconds(20)); }
    ~Settle() { SetFoldedNamesSettleTime(std::chrono::seconds(3)); }
  } settle;
  ASSERT_EQ(mkdir(Host("Disp").c_str(), 0777), 0);
  Put("Disp/abc.txt", "lower");
  Put("Disp/Abc.txt", "mixed");
  usleep(40'000);  // settled: the first search keeps what it read
  struct Step {
    const char* made;  // made (or, with a leading '-', removed) before the look-up
    const char* dos;
    const char* expected;
  } steps[] = {
      {nullptr, "D:\\DISP\\DEMO", "error 2"},          {nullptr, "D:\\DISP\\DEMO.ANS", "error 2"},
      {nullptr, "D:\\DISP\\ABC.TXT", "mixed"},  // the smallest of two spellings
      {"Disp/Demo", "D:\\DISP\\DEMO", "made"},         {"-Disp/Demo", "D:\\DISP\\DEMO", "error 2"},
      {"Disp/demo.ans", "D:\\DISP\\DEMO.ANS", "made"}, {nullptr, "D:\\DISP\\DEMO.ASC", "error 2"},
  };
  // The look-up follows each change without a pause, so an outdated kept listing would show: DEMO
  // is missing in the first step, and must be found as soon as Disp/Demo is made.
  for (const Step& step : steps) {
    if (step.made && step.made[0] == '-')
      ASSERT_EQ(unlink(Host(step.made + 1).c_str()), 0);
    else if (step.made)
      Put(step.made, "made");
    EXPECT_EQ(ContentsOf(step.dos), step.expected)
        << step.dos << " after " << (step.made ? step.made : "-");
    // Twice the settle time, so the directory counts as settled again before the next step changes
    // or searches it.
    usleep(40'000);
  }
}

TEST_F(DosNamesTest, NewFilesKeepTheirSpellingInAnExistingDirectory) {
  ASSERT_EQ(mkdir(Host("Nodes").c_str(), 0777), 0);
  uint16_t h = 0;
  // NODES is matched to the existing Nodes, while the file part matches nothing and so becomes the
  // host name just as given.
  ASSERT_EQ(DosCreate("D:\\NODES\\PCEDOOR.DA1", 0, h), 0);
  DosClose(h);
  EXPECT_TRUE(Exists("Nodes/PCEDOOR.DA1"));
  EXPECT_EQ(DosCreate("D:\\MISSING\\PCEDOOR.DA1", 0, h), dos_error::kPathNotFound);
}

TEST_F(DosNamesTest, DrivesWithoutADirectoryAreInvalid) {
  EXPECT_EQ(ContentsOf("Q:\\ANY.TXT"), "error 15");
  // Function 47h counts A: as 1, so Q: is 17 here; function 0Eh below counts A: as 0, so there it
  // is 16.
  EXPECT_EQ(GetDir(17), "error 15");
  Registers r;
  r.AX = 0x0E00;
  r.DX = 16;  // Q:
  Dos(r);
  r = Registers();
  r.AX = 0x1900;
  Dos(r);
  EXPECT_EQ(r.AL(), 2) << "C: stays current";
}

TEST_F(DosNamesTest, CDriveStartsInTheHostCurrentDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string expected;
  // Starting at cwd + 1 drops the leading slash, as function 47h does: /home/bbs becomes HOME\BBS.
  for (const char* p = cwd + 1; *p; ++p) expected.push_back(*p == '/' ? '\\' : *p);
  expected = DosUpper(expected);
  // 63 characters and the closing zero just fill the 64-byte buffer.
  if (expected.size() <= 63) {
    EXPECT_EQ(GetDir(0), expected);
  } else {
    EXPECT_EQ(GetDir(0), "error 3") << "too deep for the caller's 64 bytes";
  }
  Registers r;
  r.AX = 0x1900;
  Dos(r);
  EXPECT_EQ(r.AL(), 2);
}

TEST_F(DosNamesTest, CurrentDirectoryPerDrive) {
  // Dos() gives back AX when carry is clear, and a successful call here leaves AX alone, so
  // success reads as the function number itself and failure as a negative error.
  ASSERT_EQ(Dos(0x3900, "D:\\WORK"), 0x3900);
  ASSERT_EQ(Dos(0x3900, "D:\\WORK\\SUB"), 0x3900);
  EXPECT_EQ(Dos(0x3900, "D:\\WORK"), -dos_error::kAccessDenied);
  EXPECT_EQ(GetDir(4), "");
  // Changing D:'s directory does not select D:, which is why GetDir is asked for drive 4 until
  // function 0Eh makes it current.
  EXPECT_EQ(Dos(0x3B00, "D:\\work\\sub"), 0x3B00);
  EXPECT_EQ(GetDir(4), "WORK\\SUB");
  // Select D: and use names relative to its current directory.
  Registers r;
  r.AX = 0x0E00;
  r.DX = 3;
  Dos(r);
  r = Registers();
  r.AX = 0x1900;
  Dos(r);
  EXPECT_EQ(r.AL(), 3);
  EXPECT_EQ(GetDir(0), "WORK\\SUB");
  uint16_t h = 0;
  ASSERT_EQ(DosCreate("HERE.TXT", 0, h), 0);
  DosClose(h);
  EXPECT_TRUE(Exists("WORK/SUB/HERE.TXT"));
  EXPECT_EQ(Dos(0x3B00, ".."), 0x3B00);
  EXPECT_EQ(GetDir(0), "WORK");
  // A failed change must leave the current directory as it was.
  EXPECT_EQ(Dos(0x3B00, "\\NOWHERE"), -dos_error::kPathNotFound);
  EXPECT_EQ(GetDir(0), "WORK");
  // The current directory of a drive cannot be removed; an empty one can.
  EXPECT_EQ(Dos(0x3A00, "D:\\WORK"), -dos_error::kCurrentDirectory);
  // Still relative to WORK; SUB has to be emptied before function 3Ah can remove it.
  ASSERT_EQ(Dos(0x4100, "SUB\\HERE.TXT"), 0x4100);
  EXPECT_EQ(Dos(0x3A00, "SUB"), 0x3A00);
  EXPECT_FALSE(Exists("WORK/SUB"));
}

}  // namespace
}  // namespace pc
