#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "pc/dos/handles.h"
#include "tests/pc/helpers/dos_disk.h"
#include "tests/pc/helpers/other_process.h"

namespace pc {
namespace {

// The open modes in table order: compatibility, deny all, deny write, deny
// read, deny none, each with read, write and read/write access.
constexpr uint8_t kModes[15] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x20, 0x21,
                                0x22, 0x30, 0x31, 0x32, 0x40, 0x41, 0x42};

// DOS's answer to a second open (column) while a first open (row) holds the
// file: Y opens, N fails with access denied (5), C fails with a sharing
// violation (32: the critical error of a compatibility open, failed).
// clang-format off
//                                   compat  deny-all  deny-write  deny-read  deny-none
//                                   R W RW  R W RW    R W RW      R W RW     R W RW
const char* const kExpected[15] = {"YYY     NNN       NNN         NNN        NNN",   // compat R
                                   "YYY     NNN       NNN         NNN        NNN",   // compat W
                                   "YYY     NNN       NNN         NNN        NNN",   // compat RW
                                   "CCC     NNN       NNN         NNN        NNN",   // deny all R
                                   "CCC     NNN       NNN         NNN        NNN",   // deny all W
                                   "CCC     NNN       NNN         NNN        NNN",   // deny all RW
                                   "CCC     NNN       YNN         NNN        YNN",   // deny write R
                                   "CCC     NNN       NNN         YNN        YNN",   // deny write W
                                   "CCC     NNN       NNN         NNN        YNN",   // deny write RW
                                   "CCC     NNN       NYN         NNN        NYN",   // deny read R
                                   "CCC     NNN       NNN         NYN        NYN",   // deny read W
                                   "CCC     NNN       NNN         NNN        NYN",   // deny read RW
                                   "CCC     NNN       YYY         NNN        YYY",   // deny none R
                                   "CCC     NNN       NNN         YYY        YYY",   // deny none W
                                   "CCC     NNN       NNN         NNN        YYY"};  // deny none RW
// clang-format on

// The cell for the second open's mode number (0-14) in a row of the table.
char Cell(const char* row, int column) {
  std::string cells;
  for (const char* c = row; *c; ++c)
    if (*c != ' ') cells.push_back(*c);
  EXPECT_EQ(cells.size(), 15u);
  return cells[size_t(column)];
}

// A read-only file: only read opens, and a compatibility read counts as
// deny-write (rows and columns: compat, deny all, deny write, deny read,
// deny none, all with read access).
constexpr uint8_t kReadModes[5] = {0x00, 0x10, 0x20, 0x30, 0x40};
const char* const kExpectedReadOnly[5] = {"YNYNY", "CNNNN", "YNYNY", "CNNNN", "YNYNY"};

int Outcome(char cell) {
  return cell == 'Y' ? 0 : cell == 'N' ? dos_error::kAccessDenied : dos_error::kSharingViolation;
}

std::string ModeName(uint8_t mode) {
  static const char* sharing[] = {"compat", "deny-all", "deny-write", "deny-read", "deny-none"};
  static const char* access[] = {"R", "W", "RW"};
  return std::string(sharing[mode >> 4]) + " " + access[mode & 7];
}

class DosSharingTest : public DosDiskTest {
 protected:
  // The first open is held by another process while this one tries the second.
  int SecondOpenAcrossProcesses(uint8_t first, uint8_t second) {
    OtherProcess holder([&] {
      uint16_t h = 0;
      return int(DosOpen("D:\\SHARED.DAT", first, h));
    });
    EXPECT_EQ(holder.Result(), 0) << ModeName(first);
    uint16_t h = 0;
    uint16_t e = DosOpen("D:\\SHARED.DAT", second, h);
    if (!e) DosClose(h);
    return e;
  }
  int SecondOpenInThisProcess(uint8_t first, uint8_t second) {
    uint16_t h1 = 0, h2 = 0;
    EXPECT_EQ(DosOpen("D:\\SHARED.DAT", first, h1), 0) << ModeName(first);
    uint16_t e = DosOpen("D:\\SHARED.DAT", second, h2);
    if (!e) DosClose(h2);
    DosClose(h1);
    return e;
  }
};

TEST_F(DosSharingTest, EveryPairOfOpensAcrossTwoProcesses) {
  Put("SHARED.DAT", "data");
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < 15; ++j)
      EXPECT_EQ(SecondOpenAcrossProcesses(kModes[i], kModes[j]), Outcome(Cell(kExpected[i], j)))
          << "first " << ModeName(kModes[i]) << ", second " << ModeName(kModes[j]);
}

TEST_F(DosSharingTest, EveryPairOfOpensInOneProcess) {
  Put("SHARED.DAT", "data");
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < 15; ++j)
      EXPECT_EQ(SecondOpenInThisProcess(kModes[i], kModes[j]), Outcome(Cell(kExpected[i], j)))
          << "first " << ModeName(kModes[i]) << ", second " << ModeName(kModes[j]);
}

TEST_F(DosSharingTest, ReadOnlyFile) {
  Put("SHARED.DAT", "data");
  ASSERT_EQ(chmod(Host("SHARED.DAT").c_str(), 0444), 0);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      EXPECT_EQ(SecondOpenAcrossProcesses(kReadModes[i], kReadModes[j]),
                Outcome(kExpectedReadOnly[i][j]))
          << "first " << ModeName(kReadModes[i]) << ", second " << ModeName(kReadModes[j]);
  // Whatever the sharing, a read-only file refuses opens that would write.
  for (uint8_t mode : kModes) {
    if ((mode & 7) == 0) continue;
    uint16_t h = 0;
    EXPECT_EQ(DosOpen("D:\\SHARED.DAT", mode, h), dos_error::kAccessDenied) << ModeName(mode);
  }
}

TEST_F(DosSharingTest, ClosingOrEndingReleasesTheFile) {
  Put("SHARED.DAT", "data");
  {
    OtherProcess holder([] {
      uint16_t h = 0;
      return int(DosOpen("D:\\SHARED.DAT", 0x12, h));
    });
    uint16_t h = 0;
    EXPECT_EQ(DosOpen("D:\\SHARED.DAT", 0x40, h), dos_error::kAccessDenied);
    holder.Finish();  // the process ends without closing
    EXPECT_EQ(DosOpen("D:\\SHARED.DAT", 0x12, h), 0);
    EXPECT_EQ(DosClose(h), 0);
  }
  // A duplicate keeps the open alive until the last handle closes.
  uint16_t h = 0, copy = 0, other = 0;
  ASSERT_EQ(DosOpen("D:\\SHARED.DAT", 0x12, h), 0);
  ASSERT_EQ(DosDup(h, copy), 0);
  DosClose(h);
  OtherProcess blocked([] {
    uint16_t x = 0;
    return int(DosOpen("D:\\SHARED.DAT", 0x40, x));
  });
  EXPECT_EQ(blocked.Result(), dos_error::kAccessDenied);
  blocked.Finish();  // a forked process shares this one's open files until it ends
  DosClose(copy);
  OtherProcess allowed([] {
    uint16_t x = 0;
    return int(DosOpen("D:\\SHARED.DAT", 0x40, x));
  });
  EXPECT_EQ(allowed.Result(), 0);
  EXPECT_EQ(DosOpen("D:\\SHARED.DAT", 0x40, other), 0);
}

TEST_F(DosSharingTest, CreateMeetsTheSharingOfOtherOpens) {
  Put("SHARED.DAT", "keep me");
  OtherProcess holder([] {
    uint16_t h = 0;
    return int(DosOpen("D:\\SHARED.DAT", 0x20, h));
  });
  uint16_t h = 0;
  EXPECT_EQ(DosCreate("D:\\SHARED.DAT", 0, h), dos_error::kSharingViolation);
  EXPECT_EQ(Get("SHARED.DAT"), "keep me");
}

class DosRegionLockTest : public DosDiskTest {};

TEST_F(DosRegionLockTest, LockedRangesRefuseOtherProcesses) {
  Put("RECORDS.DAT", std::string(100, 'x'));
  OtherProcess locker([] {
    uint16_t h = 0;
    if (uint16_t e = DosOpen("D:\\RECORDS.DAT", 0x42, h)) return int(e);
    return int(DosLockRegion(h, 10, 10, true));
  });
  ASSERT_EQ(locker.Result(), 0);
  uint16_t h = 0;
  ASSERT_EQ(DosOpen("D:\\RECORDS.DAT", 0x42, h), 0);
  char buf[16];
  uint16_t done = 0;
  struct Case {
    uint32_t at;
    uint16_t count;
    bool writing;
    uint16_t expected;
  } cases[] = {
      {0, 10, false, 0},                          // before the range
      {20, 10, false, 0},                         // after it
      {5, 10, false, dos_error::kLockViolation},  // overlapping the start
      {19, 1, false, dos_error::kLockViolation},  // its last byte
      {15, 2, true, dos_error::kLockViolation},
      {30, 2, true, 0},
  };
  for (const Case& c : cases) {
    uint32_t pos = 0;
    DosSeek(h, 0, int32_t(c.at), pos);
    uint16_t e = c.writing ? DosWrite(h, "yy", c.count, done) : DosRead(h, buf, c.count, done);
    EXPECT_EQ(e, c.expected) << c.at << "+" << c.count << (c.writing ? " write" : " read");
  }
  EXPECT_EQ(DosLockRegion(h, 15, 10, true), dos_error::kLockViolation);
  EXPECT_EQ(DosLockRegion(h, 20, 10, true), 0);
  // Unlocking must name a region exactly as it was locked.
  EXPECT_EQ(DosLockRegion(h, 20, 5, false), dos_error::kLockViolation);
  EXPECT_EQ(DosLockRegion(h, 20, 10, false), 0);
  locker.Finish();
  uint32_t pos = 0;
  DosSeek(h, 0, 10, pos);
  EXPECT_EQ(DosRead(h, buf, 10, done), 0);
  EXPECT_EQ(done, 10);
}

TEST_F(DosRegionLockTest, ThroughInt21) {
  Put("RECORDS.DAT", std::string(100, 'x'));
  int h = Dos(0x3D42, "D:\\RECORDS.DAT");
  ASSERT_GE(h, 0);
  Registers r;
  r.AX = 0x5C00;
  r.BX = uint16_t(h);
  r.CX = 0;
  r.DX = 50;
  r.SI = 0;
  r.DI = 4;
  Dos(r);
  ASSERT_FALSE(r.Carry());
  OtherProcess reader([] {
    uint16_t x = 0;
    if (uint16_t e = DosOpen("D:\\RECORDS.DAT", 0x40, x)) return int(e);
    uint32_t pos = 0;
    DosSeek(x, 0, 48, pos);
    char buf[4];
    uint16_t done = 0;
    return int(DosRead(x, buf, 4, done));
  });
  EXPECT_EQ(reader.Result(), dos_error::kLockViolation);
  r.AX = 0x5C01;
  Dos(r);
  EXPECT_FALSE(r.Carry());
}

}  // namespace
}  // namespace pc
