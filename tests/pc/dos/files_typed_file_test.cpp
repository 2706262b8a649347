/*
 * Exercises the Pascal-style file calls on FileRec: Assign ties a name to the record, Reset or
 * Rewrite opens it with a record size, and positions and sizes then count records, not bytes.
 * Errors are left in a pending result that IOResult returns and clears, and later calls are
 * skipped until it is read. The tests therefore read IOResult after a step expected to fail before
 * going on. With I/O checking on, an error throws HaltRequest instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "pc/dos/handles.h"
#include "pc/runtime/runtime.h"
#include "pc/runtime/typed_file.h"
#include "tests/pc/helpers/dos_disk.h"
#include "tests/pc/helpers/other_process.h"

namespace pc {
namespace {

class TypedFileTest : public DosDiskTest {};

// Ten bytes with no padding, so record n starts at byte 10 * n of the file.
struct Rec {
  char text[10];
};

TEST_F(TypedFileTest, RecordsWrittenAndReadBackByPosition) {
  FileRec f;
  Assign(f, "D:\\RECS.DAT");
  Rewrite(f, sizeof(Rec));
  ASSERT_EQ(IOResult(), 0);
  Rec recs[3] = {{"first"}, {"second"}, {"third"}};
  BlockWrite(f, recs, 3);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(FileSize(f), 3u);
  // Records count from 0, so this reads "second" from bytes 10 to 19 and leaves the position at 2.
  Seek(f, 1);
  Rec r;
  Read(f, r);
  EXPECT_STREQ(r.text, "second");
  EXPECT_EQ(FilePos(f), 2u);
  EXPECT_FALSE(Eof(f));
  Read(f, r);
  EXPECT_TRUE(Eof(f));
  Close(f);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(Get("RECS.DAT").size(), 30u);
  EXPECT_EQ(Get("RECS.DAT").substr(20, 5), "third");

  Reset(f, sizeof(Rec));
  // Truncate cuts at the current position: two records stay, 20 bytes.
  Seek(f, 2);
  Truncate(f);
  Close(f);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(Get("RECS.DAT").size(), 20u);
  Erase(f);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_FALSE(Exists("RECS.DAT"));
}

TEST_F(TypedFileTest, ShortRecordIsRunError100WithChecking) {
  // 1000 bytes are less than one 1704-byte record, so no read can deliver a whole one.
  Put("PCEDOOR.DA1", std::string(1000, 'x'));
  struct Big {
    uint8_t bytes[1704];
  };
  static Big big;
  FileRec f;
  Assign(f, "D:\\PCEDOOR.DA1");
  Reset(f, sizeof big);
  ASSERT_EQ(IOResult(), 0);
  SetIoChecking(true);
  try {
    Read(f, big);
    ADD_FAILURE() << "no run-time error";
  } catch (const HaltRequest& h) {
    EXPECT_EQ(h.code, 100);
    EXPECT_FALSE(ErrorAddr().IsNil());
  }
  SetIoChecking(false);
  // ErrorAddr keeps its value after the exception is caught, so it is set back to nil by hand.
  ErrorAddr() = FarPtr();
  Seek(f, 0);
  Read(f, big);
  EXPECT_EQ(IOResult(), io_error::kDiskRead);
  // With a count of records moved there is no error: 0 whole records.
  Seek(f, 0);
  // 99 is a marker: finding 0 afterwards proves that BlockRead stored a count.
  uint16_t done = 99;
  BlockRead(f, &big, 1, &done);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(done, 0);
}

TEST_F(TypedFileTest, APendingResultSkipsLaterCalls) {
  Put("HERE.DAT", "0123456789");
  FileRec missing, here;
  Assign(missing, "D:\\MISSING.DAT");
  Assign(here, "D:\\HERE.DAT");
  // IOResult is deliberately not read between the two Resets, so the first one's error is still
  // pending at the second.
  Reset(missing, 1);
  Reset(here, 1);
  EXPECT_EQ(here.Mode, kFileClosed) << "skipped while the error is pending";
  EXPECT_EQ(IOResult(), dos_error::kFileNotFound);
  EXPECT_EQ(IOResult(), 0) << "reading the result clears it";
  Reset(here, 1);
  EXPECT_EQ(here.Mode, kFileInOut);
  EXPECT_EQ(FileSize(here), 10u);
  Close(here);
  // The first Close succeeds; only the second meets a file that is no longer open.
  Close(here);
  EXPECT_EQ(IOResult(), io_error::kNotOpen);
  FileRec never;
  Reset(never, 1);
  EXPECT_EQ(IOResult(), io_error::kNotAssigned);
}

TEST_F(TypedFileTest, ResetOpensWithFileMode) {
  Put("CONFIG.DAT", "cfg");
  // Mode 2 is read/write access with compatibility sharing. FileMode() can be assigned to, and
  // Reset uses the value set at that moment.
  EXPECT_EQ(FileMode(), 2);
  FileRec f;
  Assign(f, "D:\\CONFIG.DAT");
  FileMode() = 0x12;  // read/write, deny all
  Reset(f, 1);
  ASSERT_EQ(IOResult(), 0);
  OtherProcess other([] {
    uint16_t h = 0;
    return int(DosOpen("D:\\CONFIG.DAT", 0x40, h));
  });
  EXPECT_EQ(other.Result(), dos_error::kAccessDenied);
  other.Finish();  // it shares this process's open files until it ends
  Close(f);

  // Read-only access: writing is refused by DOS.
  FileMode() = 0x40;
  // The open itself succeeds with read access; the refusal comes only at the write.
  Reset(f, 1);
  ASSERT_EQ(IOResult(), 0);
  BlockWrite(f, "x", 1);
  EXPECT_EQ(IOResult(), dos_error::kAccessDenied);
  Close(f);
  IOResult();
}

TEST_F(TypedFileTest, ReadOnlyFileNeedsAReadOnlyFileMode) {
  Put("RO.DAT", "ro");
  ASSERT_EQ(chmod(Host("RO.DAT").c_str(), 0444), 0);
  FileRec f;
  Assign(f, "D:\\RO.DAT");
  Reset(f, 1);
  // The default mode asks for write access, which a read-only file refuses. Reading the result
  // here also clears it, without which the second Reset would be skipped.
  EXPECT_EQ(IOResult(), dos_error::kAccessDenied);
  FileMode() = 0;
  Reset(f, 1);
  EXPECT_EQ(IOResult(), 0);
  char buf[2];
  BlockRead(f, buf, 2);
  EXPECT_EQ(std::string(buf, 2), "ro");
  Close(f);
}

TEST_F(TypedFileTest, AssignKeeps79Characters) {
  // Of 90 characters the first 79 are kept, followed by the closing zero.
  std::string name(90, 'N');
  FileRec f;
  Assign(f, name);
  EXPECT_EQ(std::strlen(f.Name), 79u);
  EXPECT_EQ(f.Mode, kFileClosed);
}

}  // namespace
}  // namespace pc
