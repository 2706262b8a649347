/*
 * Exercises the DOS handle calls on files of D: and on the standard devices: open, create, read,
 * write, seek, duplicate, inherit, attributes, stamps, rename and delete. The helpers pass data
 * through one buffer at kSeg:0100 and turn each call into a count, a position or a negative DOS
 * error. Many tests then compare the outcome with the host's file, which is why they close the
 * handle before looking.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pc/console/keyboard.h"
#include "pc/console/video.h"
#include "pc/dos/files.h"
#include "pc/dos/handles.h"
#include "pc/dos/memory.h"
#include "tests/pc/helpers/dos_disk.h"

namespace pc {
namespace {

// Wraps the register set-up of write, read, seek and close. Writes and reads share one buffer, so
// each call overwrites the bytes of the one before.
class DosHandlesTest : public DosDiskTest {
 protected:
  // Write and read through the caller's memory at 9000:0100.
  static int WriteBytes(uint16_t handle, const std::string& bytes) {
    std::memcpy(Mem().At(kSeg, 0x100), bytes.data(), bytes.size());
    Registers r;
    r.AX = 0x4000;
    r.BX = handle;
    // An empty string gives CX = 0, which DOS takes as an order to cut the file at the current
    // position.
    r.CX = uint16_t(bytes.size());
    r.DS = kSeg;
    r.DX = 0x100;
    return Dos(r);
  }
  static std::string ReadBytes(uint16_t handle, uint16_t count, int* result = nullptr) {
    Registers r;
    r.AX = 0x3F00;
    r.BX = handle;
    r.CX = count;
    r.DS = kSeg;
    r.DX = 0x100;
    int got = Dos(r);
    if (result) *result = got;
    // An empty string also stands for the end of the file, so a test that expects an error has to
    // pass `result`.
    if (got < 0) return "";
    return std::string(reinterpret_cast<char*>(Mem().At(kSeg, 0x100)), size_t(got));
  }
  static int64_t SeekTo(uint16_t handle, uint8_t whence, int32_t offset) {
    Registers r;
    // AL is the origin: 0 the start, 1 the current position, 2 the end.
    r.AX = uint16_t(0x4200 | whence);
    r.BX = handle;
    // The signed offset is split over CX:DX; -5 goes in as FFFFh:FFFBh.
    r.CX = uint16_t(uint32_t(offset) >> 16);
    r.DX = uint16_t(offset);
    int got = Dos(r);
    if (got < 0) return got;
    // The position comes back in DX:AX. `got` alone would hold only its low half.
    return int64_t((uint32_t(r.DX) << 16) | r.AX);
  }
  static int Close(uint16_t handle) {
    Registers r;
    r.AX = 0x3E00;
    r.BX = handle;
    int got = Dos(r);
    return got < 0 ? got : 0;
  }
};

// The file has 12 bytes. From 7 a read of 100 gives the 5 that are left, 5 before the end is 7
// again, and 2 back from there is 5, where the comma stands.
TEST_F(DosHandlesTest, CreateWriteSeekReadClose) {
  int h = Dos(0x3C00, "D:\\DATA.BIN");
  ASSERT_GE(h, 5) << "handles 0-4 are the standard devices";
  EXPECT_EQ(WriteBytes(uint16_t(h), "Hello, world"), 12);
  EXPECT_EQ(SeekTo(uint16_t(h), 0, 7), 7);
  EXPECT_EQ(ReadBytes(uint16_t(h), 100), "world");
  EXPECT_EQ(SeekTo(uint16_t(h), 2, -5), 7);
  EXPECT_EQ(SeekTo(uint16_t(h), 1, -2), 5);
  EXPECT_EQ(ReadBytes(uint16_t(h), 2), ", ");
  EXPECT_EQ(Close(uint16_t(h)), 0);
  EXPECT_EQ(Get("DATA.BIN"), "Hello, world");
  // A handle closed once is no longer valid.
  EXPECT_EQ(Close(uint16_t(h)), -dos_error::kInvalidHandle);
}

TEST_F(DosHandlesTest, WriteOfZeroBytesTruncatesAtThePosition) {
  Put("T.TXT", "0123456789");
  int h = Dos(0x3D02, "D:\\T.TXT");
  ASSERT_GE(h, 0);
  EXPECT_EQ(SeekTo(uint16_t(h), 0, 4), 4);
  EXPECT_EQ(WriteBytes(uint16_t(h), ""), 0);
  Close(uint16_t(h));
  EXPECT_EQ(Get("T.TXT"), "0123");
}

TEST_F(DosHandlesTest, CreateEmptiesAnExistingFile) {
  Put("OLD.DAT", "old contents");
  int h = Dos(0x3C00, "D:\\old.dat");
  ASSERT_GE(h, 0);
  Close(uint16_t(h));
  EXPECT_EQ(Get("OLD.DAT"), "");
}

TEST_F(DosHandlesTest, AccessOfTheOpenIsEnforced) {
  Put("A.TXT", "abc");
  int ro = Dos(0x3D00, "D:\\A.TXT");
  ASSERT_GE(ro, 0);
  EXPECT_EQ(WriteBytes(uint16_t(ro), "x"), -dos_error::kAccessDenied);
  int wo = Dos(0x3D01, "D:\\A.TXT");
  ASSERT_GE(wo, 0);
  int result = 0;
  ReadBytes(uint16_t(wo), 1, &result);
  EXPECT_EQ(result, -dos_error::kAccessDenied);
  // Access codes 0 to 2 are read, write and both; 3 is refused before it matters that the file
  // exists.
  EXPECT_EQ(Dos(0x3D03, "D:\\A.TXT"), -dos_error::kInvalidAccess);
  EXPECT_EQ(Dos(0x3D00, "D:\\MISSING.TXT"), -dos_error::kFileNotFound);
  EXPECT_EQ(Dos(0x3D00, "D:\\NODIR\\A.TXT"), -dos_error::kPathNotFound);
}

// Both handles refer to one open file, so the reads take turns: "ab", "cd" and, after the first
// handle is closed, "ef".
TEST_F(DosHandlesTest, DuplicatesShareThePositionAndOutliveTheOriginal) {
  Put("D.TXT", "abcdef");
  int h = Dos(0x3D00, "D:\\D.TXT");
  ASSERT_GE(h, 0);
  Registers r;
  r.AX = 0x4500;
  r.BX = uint16_t(h);
  int copy = Dos(r);
  ASSERT_GE(copy, 0);
  EXPECT_NE(copy, h);
  EXPECT_EQ(ReadBytes(uint16_t(h), 2), "ab");
  EXPECT_EQ(ReadBytes(uint16_t(copy), 2), "cd");
  EXPECT_EQ(Close(uint16_t(h)), 0);
  EXPECT_EQ(ReadBytes(uint16_t(copy), 2), "ef");

  // 46h puts the file behind handle 1; the console handle 1 had is released.
  r = Registers();
  r.AX = 0x4600;
  r.BX = uint16_t(copy);
  r.CX = 1;
  EXPECT_EQ(Dos(r), int(r.AX));
  EXPECT_FALSE(r.Carry());
  // The seek and the read through handle 1 show that it now stands for the file.
  EXPECT_EQ(SeekTo(1, 0, 0), 0);
  EXPECT_EQ(ReadBytes(1, 3), "abc");
}

// Calls the inheritance functions directly, with a bare segment as the child's PSP instead of an
// EXEC.
TEST_F(DosHandlesTest, ChildProcessesInheritHandlesUnlessTold) {
  Put("INH.TXT", "inherited");
  int shared = Dos(0x3D40, "D:\\INH.TXT");
  int own = Dos(0x3DC0, "D:\\INH.TXT");  // no-inherit bit
  ASSERT_GE(shared, 5);
  ASSERT_GE(own, 5);
  const uint16_t parent = PspSeg();
  const uint16_t child = 0x9100;
  InheritHandles(parent, child);
  // Handle numbers are looked up in the current PSP, so from here on the calls act as the child's.
  SetCurrentPsp(child);
  EXPECT_EQ(ReadBytes(uint16_t(shared), 4), "inhe");
  int result = 0;
  ReadBytes(uint16_t(own), 4, &result);
  EXPECT_EQ(result, -dos_error::kInvalidHandle);
  CloseAllHandles(child);
  SetCurrentPsp(parent);
  // The position is shared as well: the child read "inhe", so the parent goes on with "rited". The
  // handle that was not inherited still stands at the start.
  EXPECT_EQ(ReadBytes(uint16_t(shared), 5), "rited") << "the parent's open outlives the child's";
  EXPECT_EQ(ReadBytes(uint16_t(own), 2), "in");
}

// A process has 20 handles and five are taken by the standard devices, so the sixteenth open must
// fail.
TEST_F(DosHandlesTest, TwentyHandlesAProcess) {
  Put("MANY.TXT", "x");
  int opened = 0;
  int last = 0;
  for (int i = 0; i < 20; ++i) {
    last = Dos(0x3D40, "D:\\MANY.TXT");
    if (last < 0) break;
    ++opened;
  }
  EXPECT_EQ(opened, 15);
  EXPECT_EQ(last, -dos_error::kTooManyOpenFiles);
}

// Bit 7 of the information word marks a device. For a file it is clear, bits 0 to 5 give the drive
// counted from A: = 0, and bit 6 stays set until the file is written.
TEST_F(DosHandlesTest, StandardHandlesAreDevices) {
  struct Case {
    uint16_t handle;
    uint16_t info;
  } cases[] = {{0, 0x80D3}, {1, 0x80D3}, {2, 0x80D3}, {3, 0x8084}, {4, 0x8084}};
  for (const Case& c : cases) {
    Registers r;
    r.AX = 0x4400;
    r.BX = c.handle;
    Dos(r);
    EXPECT_FALSE(r.Carry()) << c.handle;
    EXPECT_EQ(r.DX, c.info) << c.handle;
  }
  Put("F.TXT", "x");
  int h = Dos(0x3D00, "D:\\F.TXT");
  Registers r;
  r.AX = 0x4400;
  r.BX = uint16_t(h);
  Dos(r);
  EXPECT_EQ(r.DX & 0x80, 0) << "a file is no device";
  EXPECT_EQ(r.DX & 0x3F, 3) << "drive D:";
  EXPECT_EQ(r.DX & 0x40, 0x40) << "not written yet";
  // The printer handle takes all 14 bytes, and reading handle 3 gives nothing instead of waiting.
  EXPECT_EQ(WriteBytes(4, "to the printer"), 14);
  EXPECT_EQ(ReadBytes(3, 10), "");
}

TEST_F(DosHandlesTest, StandardOutputWritesOnTheConsole) {
  EXPECT_EQ(WriteBytes(1, "VISIBLE"), 7);
  // The whole screen is gathered, so the test does not depend on where the cursor was.
  std::string screen;
  for (int row = 0; row < VideoRows(); ++row)
    for (int col = 0; col < VideoColumns(); ++col) screen.push_back(char(*VideoCell(0, row, col)));
  EXPECT_NE(screen.find("VISIBLE"), std::string::npos);
}

TEST_F(DosHandlesTest, StandardInputReadsALineFromTheKeyboard) {
  // Going through uint8_t first keeps a char with its high bit set from spreading into the upper
  // byte of the key.
  for (char c : std::string("dix\x08r\r")) ASSERT_TRUE(KeyboardBufferPut(uint16_t(uint8_t(c))));
  EXPECT_EQ(ReadBytes(0, 20), "dir\r\n") << "backspace edits the line";
}

TEST_F(DosHandlesTest, RemoteDriveTestSaysLocalOrInvalid) {
  Registers r;
  r.AX = 0x4409;
  // This call counts drives from A: = 1, while the selection of a drive by 0Eh counts from 0.
  r.BX = 4;  // D:
  Dos(r);
  EXPECT_FALSE(r.Carry());
  EXPECT_EQ(r.DX & 0x1000, 0);
  r = Registers();
  r.AX = 0x4409;
  r.BX = 17;  // Q: has no directory
  EXPECT_EQ(Dos(r), -dos_error::kInvalidDrive);
  // Handles: files and devices alike are local (bit 15 clear).
  int h = Dos(0x3C00, "D:\\SWAP.TMP");
  for (uint16_t handle : {uint16_t(h), uint16_t(1)}) {
    r = Registers();
    r.AX = 0x440A;
    r.BX = handle;
    // DX starts with every bit set, so a clear bit 15 must come from the call.
    r.DX = 0xFFFF;
    Dos(r);
    EXPECT_FALSE(r.Carry());
    EXPECT_EQ(r.DX & 0x8000, 0) << handle;
  }
  r = Registers();
  r.AX = 0x440A;
  // The last slot of the 20-entry table, which nothing has opened.
  r.BX = 19;
  EXPECT_EQ(Dos(r), -dos_error::kInvalidHandle);
}

TEST_F(DosHandlesTest, FileDateAndTimeRoundTrip) {
  int h = Dos(0x3C00, "D:\\STAMP.TXT");
  ASSERT_GE(h, 0);
  // 13:45:30 and 15 July 1994, packed as 6DAFh and 1CEFh. Seconds are kept in steps of two, so an
  // even number is needed to come back unchanged.
  uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);
  uint16_t date = ((1994 - 1980) << 9) | (7 << 5) | 15;
  Registers r;
  r.AX = 0x5701;
  r.BX = uint16_t(h);
  r.CX = time;
  r.DX = date;
  Dos(r);
  EXPECT_FALSE(r.Carry());
  r = Registers();
  r.AX = 0x5700;
  r.BX = uint16_t(h);
  Dos(r);
  EXPECT_EQ(r.CX, time);
  EXPECT_EQ(r.DX, date);
}

// The call adds the name it made up to the directory in the caller's buffer, so the full path is
// read back from where the directory was passed.
TEST_F(DosHandlesTest, UniqueFilesAreNewHexNamesInTheDirectory) {
  ASSERT_EQ(mkdir(Host("TMP").c_str(), 0777), 0);
  std::string names[2];
  for (std::string& name : names) {
    Registers r;
    r.AX = 0x5A00;
    FarPtr p = Name("D:\\TMP\\");
    r.DS = p.Seg;
    r.DX = p.Ofs;
    int h = Dos(r);
    ASSERT_GE(h, 5);
    name = ReadAsciiz(p);
    Close(uint16_t(h));
    ASSERT_EQ(name.substr(0, 7), "D:\\TMP\\");
    std::string file = name.substr(7);
    EXPECT_EQ(file.size(), 8u);
    EXPECT_EQ(file.find_first_not_of("0123456789ABCDEF"), std::string::npos) << file;
    EXPECT_TRUE(Exists("TMP/" + file));
  }
  // The first file still exists when the second is made, so the same name must not be given twice.
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(Dos(0x5A00, "D:\\NOSUCH\\"), -dos_error::kPathNotFound);
}

TEST_F(DosHandlesTest, CreateNewRefusesAnExistingFile) {
  Put("HERE.TXT", "x");
  // 5Bh refuses an existing name, where 3Ch would empty the file.
  EXPECT_EQ(Dos(0x5B00, "D:\\HERE.TXT"), -dos_error::kFileExists);
  EXPECT_GE(Dos(0x5B00, "D:\\NEW.TXT"), 5);
  EXPECT_TRUE(Exists("NEW.TXT"));
  // Created read-only: the file is, the handle that created it still writes.
  int h = Dos(0x3C00, "D:\\RO.TXT", 0x01);
  ASSERT_GE(h, 5);
  EXPECT_EQ(WriteBytes(uint16_t(h), "kept"), 4);
  Close(uint16_t(h));
  EXPECT_EQ(Get("RO.TXT"), "kept");
  // The read-only attribute applies to later opens.
  EXPECT_EQ(Dos(0x3D02, "D:\\RO.TXT"), -dos_error::kAccessDenied);
}

TEST_F(DosHandlesTest, AttributesFollowTheHostWritePermission) {
  Put("RO.TXT", "x");
  EXPECT_EQ(Dos(0x4300, "D:\\RO.TXT"), 0x4300);
  Registers r;
  // The registers are set up by hand because the attributes come back in CX, which the short form
  // of Dos does not return.
  r.AX = 0x4300;
  FarPtr p = Name("D:\\RO.TXT");
  r.DS = p.Seg;
  r.DX = p.Ofs;
  Dos(r);
  EXPECT_EQ(r.CX & 0x01, 0);
  EXPECT_EQ(Dos(0x4301, "D:\\RO.TXT", 0x01), 0x4301);
  struct stat st;
  ASSERT_EQ(stat(Host("RO.TXT").c_str(), &st), 0);
  // Read-only takes the write permission from owner, group and others alike.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  r = Registers();
  r.AX = 0x4300;
  r.DS = p.Seg;
  r.DX = p.Ofs;
  Dos(r);
  EXPECT_EQ(r.CX & 0x01, 0x01);
  // A read-only file refuses writing opens, creation over it and deletion.
  EXPECT_EQ(Dos(0x3D02, "D:\\RO.TXT"), -dos_error::kAccessDenied);
  EXPECT_EQ(Dos(0x3D01, "D:\\RO.TXT"), -dos_error::kAccessDenied);
  EXPECT_EQ(Dos(0x3C00, "D:\\RO.TXT"), -dos_error::kAccessDenied);
  EXPECT_EQ(Dos(0x4100, "D:\\RO.TXT"), -dos_error::kAccessDenied);
  EXPECT_GE(Dos(0x3D00, "D:\\RO.TXT"), 5);
  // Attributes without bit 0 make the file writable again; for the host only the owner's
  // permission is checked.
  EXPECT_EQ(Dos(0x4301, "D:\\RO.TXT", 0x20), 0x4301);
  ASSERT_EQ(stat(Host("RO.TXT").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST_F(DosHandlesTest, DeleteAndRename) {
  Put("ONE.TXT", "1");
  Put("TWO.TXT", "2");
  EXPECT_EQ(Dos(0x4100, "D:\\one.txt"), 0x4100);
  EXPECT_FALSE(Exists("ONE.TXT"));
  EXPECT_EQ(Dos(0x4100, "D:\\ONE.TXT"), -dos_error::kFileNotFound);

  Registers r;
  r.AX = 0x5600;
  FarPtr from = Name("D:\\TWO.TXT", 0);
  // The second name goes 80h further on, so that it does not overwrite the first.
  FarPtr to = Name("D:\\THREE.TXT", 0x80);
  r.DS = from.Seg;
  r.DX = from.Ofs;
  r.ES = to.Seg;
  r.DI = to.Ofs;
  Dos(r);
  EXPECT_FALSE(r.Carry());
  EXPECT_EQ(Get("THREE.TXT"), "2");
  // Renaming onto an existing name is refused; so is deleting an open file.
  Put("TWO.TXT", "again");
  // The other registers still point to the same two names, so this tries TWO.TXT to THREE.TXT once
  // more, now with both files there.
  r.AX = 0x5600;
  Dos(r);
  EXPECT_TRUE(r.Carry());
  EXPECT_EQ(r.AX, dos_error::kAccessDenied);
  int h = Dos(0x3D40, "D:\\TWO.TXT");
  ASSERT_GE(h, 0);
  EXPECT_EQ(Dos(0x4100, "D:\\TWO.TXT"), -dos_error::kAccessDenied);
  Close(uint16_t(h));
  // The same delete succeeds once the handle is closed, so it was the open file that stood in the
  // way.
  EXPECT_EQ(Dos(0x4100, "D:\\TWO.TXT"), 0x4100);
}

// The failed open leaves its error behind for 59h to report in a call of its own.
TEST_F(DosHandlesTest, ExtendedErrorGivesTheLastError) {
  EXPECT_EQ(Dos(0x3D00, "D:\\MISSING.TXT"), -dos_error::kFileNotFound);
  Registers r;
  r.AX = 0x5900;
  Intr(0x21, r);
  EXPECT_EQ(r.AX, dos_error::kFileNotFound);
}

}  // namespace
}  // namespace pc
