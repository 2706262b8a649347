/*
 * Searches a directory through DOS find first and find next and checks the names, attributes,
 * sizes and dates that come back. Results travel through the DTA, which the fixture sets to
 * kSeg:0400 before each test; 4Eh fills it, and 4Fh continues the search whose record it holds. A
 * separate test checks the rule that decides which host names count as 8.3 names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "pc/dos/files.h"
#include "pc/dos/find.h"
#include "tests/pc/helpers/dos_disk.h"

namespace pc {
namespace {

// Fills D: with names in mixed case, one without an extension, two that do not fit 8.3 and a
// subdirectory, so that one set of files serves the pattern tests.
class DosFindTest : public DosDiskTest {
 protected:
  void SetUp() override {
    DosDiskTest::SetUp();
    Put("READ.ME", "12345");
    Put("a.txt", "a");
    Put("B.TXT", "bb");
    Put("NOEXT", "");
    Put("long_file_name.text", "skipped: no 8.3 name");
    Put("two.dots.txt", "skipped");
    ASSERT_EQ(mkdir(Host("SUB").c_str(), 0777), 0);
    Put("SUB/INNER.DAT", "inner");
    // The DTA in the caller's memory.
    Registers r;
    r.AX = 0x1A00;
    r.DS = kSeg;
    r.DX = 0x400;
    Dos(r);
  }

  // Every name found for the pattern, in the order DOS gives them.
  std::vector<std::string> FindAll(const std::string& pattern, uint16_t attributes = 0) {
    std::vector<std::string> names;
    // A negative result ends the loop. Its error is kept in last_error_, so a test can tell a
    // search that ran out from one that could not start.
    int result = Dos(0x4E00, pattern, attributes);
    while (result >= 0) {
      names.push_back(ReadAsciiz(FarPtr(kSeg, 0x400 + dta::kName)));
      Registers r;
      r.AX = 0x4F00;
      result = Dos(r);
    }
    last_error_ = -result;
    // Sorted because the host gives directory entries in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }
  int last_error_ = 0;
};

using Names = std::vector<std::string>;

// Host names are matched and returned in upper case. "*" without a dot finds only names without an
// extension, and attribute 10h adds directories to the files, including "." and ".." in a
// subdirectory.
TEST_F(DosFindTest, WildcardsOnEightThreeNames) {
  struct Case {
    const char* pattern;
    uint16_t attributes;
    Names expected;
  } cases[] = {
      {"D:\\*.*", 0, {"A.TXT", "B.TXT", "NOEXT", "READ.ME"}},
      {"D:\\*.*", 0x10, {"A.TXT", "B.TXT", "NOEXT", "READ.ME", "SUB"}},
      {"D:\\*.TXT", 0, {"A.TXT", "B.TXT"}},
      {"D:\\?.TXT", 0, {"A.TXT", "B.TXT"}},
      {"D:\\b.t?t", 0, {"B.TXT"}},
      {"D:\\*", 0, {"NOEXT"}},
      {"D:\\R*.M?", 0, {"READ.ME"}},
      {"D:\\READ.ME", 0, {"READ.ME"}},
      {"D:/sub/*.*", 0, {"INNER.DAT"}},
      {"D:\\SUB\\*.*", 0x10, {".", "..", "INNER.DAT"}},
      {"D:\\*.DOC", 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindAll(c.pattern, c.attributes), c.expected) << c.pattern;
    // Even a pattern that matches nothing must end with this error, unlike the missing directory
    // below.
    EXPECT_EQ(last_error_, dos_error::kNoMoreFiles) << c.pattern;
  }
  FindAll("D:\\NODIR\\*.*");
  EXPECT_EQ(last_error_, dos_error::kPathNotFound);
}

TEST_F(DosFindTest, DtaRecordLayout) {
  Put("SUB/INNER.DAT", "inner");
  ASSERT_EQ(Dos(0x4E00, "D:\\SUB\\INNER.DAT"), 0);
  uint8_t* dta = Mem().At(kSeg, 0x400);
  EXPECT_EQ(dta[dta::kAttribute], 0x20);
  EXPECT_EQ(Mem().Dword(kSeg, 0x400 + dta::kSize), 5u);
  EXPECT_STREQ(reinterpret_cast<char*>(dta + dta::kName), "INNER.DAT");
  struct stat st;
  ASSERT_EQ(stat(Host("SUB/INNER.DAT").c_str(), &st), 0);
  struct tm tm;
  // DOS stamps are in local time. The date packs the year since 1980 from bit 9, the month from
  // bit 5 and the day in the low five bits; the time has hours from bit 11 and minutes from bit 5.
  localtime_r(&st.st_mtime, &tm);
  uint16_t date = Mem().Word(kSeg, 0x400 + dta::kDate);
  uint16_t time = Mem().Word(kSeg, 0x400 + dta::kTime);
  EXPECT_EQ((date >> 9) + 1980, tm.tm_year + 1900);
  EXPECT_EQ((date >> 5) & 15, tm.tm_mon + 1);
  EXPECT_EQ(date & 31, tm.tm_mday);
  EXPECT_EQ(time >> 11, tm.tm_hour);
  EXPECT_EQ((time >> 5) & 63, tm.tm_min);

  // A directory is found by its own name only when the attributes ask for directories.
  ASSERT_EQ(Dos(0x4E00, "D:\\SUB", 0x10), 0);
  EXPECT_EQ(dta[dta::kAttribute], 0x10);
  ASSERT_EQ(Dos(0x4301, "D:\\B.TXT", 0x01), 0x4301);
  ASSERT_EQ(Dos(0x4E00, "D:\\B.TXT"), 0);
  // 20h for an ordinary file plus 01h for the read-only bit just set.
  EXPECT_EQ(dta[dta::kAttribute], 0x21);
}

TEST_F(DosFindTest, GetDtaGivesTheSetOne) {
  Registers r;
  r.AX = 0x2F00;
  Dos(r);
  EXPECT_EQ(r.ES, kSeg);
  EXPECT_EQ(r.BX, 0x400);
}

// The three host files share one DOS name, which must be listed once.
TEST_F(DosFindTest, OneDosNameForSeveralHostSpellings) {
  Put("dup.txt", "lower");
  Put("DUP.TXT", "upper");
  Put("Dup.Txt", "mixed");
  EXPECT_EQ(FindAll("D:\\DUP.*"), Names{"DUP.TXT"});
}

// The place of a search belongs to its DTA, so a second search in another DTA must not disturb the
// first.
TEST_F(DosFindTest, InterleavedSearchesKeepTheirOwnPlace) {
  Registers r;
  ASSERT_EQ(Dos(0x4E00, "D:\\*.TXT"), 0);
  std::string first = ReadAsciiz(FarPtr(kSeg, 0x400 + dta::kName));
  // A second search in another DTA.
  r.AX = 0x1A00;
  r.DS = kSeg;
  r.DX = 0x500;
  Dos(r);
  ASSERT_EQ(Dos(0x4E00, "D:\\SUB\\*.*"), 0);
  EXPECT_EQ(ReadAsciiz(FarPtr(kSeg, 0x500 + dta::kName)), "INNER.DAT");
  r = Registers();
  r.AX = 0x1A00;
  r.DS = kSeg;
  r.DX = 0x400;
  Dos(r);
  r = Registers();
  // With the first DTA set again, 4Fh has to go on with *.TXT and not with the search in SUB.
  r.AX = 0x4F00;
  ASSERT_GE(Dos(r), 0);
  std::string second = ReadAsciiz(FarPtr(kSeg, 0x400 + dta::kName));
  // Either file may come first, so only the pair is compared.
  Names both = {first, second};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, Names({"A.TXT", "B.TXT"}));
}

// At most eight characters, one dot and three more. A trailing dot with nothing after it is
// accepted; a leading dot, a space and a plus sign are not.
TEST(DosNameRules, EightThreeNames) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"READ.ME", true},  {"NOEXT", true},  {"ABCDEFGH.IJK", true}, {"ABCDEFGHI", false},
               {"A.BCDE", false},  {"A.B.C", false}, {".hidden", false},     {"with space", false},
               {"a+b.txt", false}, {"x.", true}};
  for (const Case& c : cases) EXPECT_EQ(IsDos83Name(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace pc
