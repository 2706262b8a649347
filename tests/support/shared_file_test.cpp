/*
 * Checks how two sharing flags become a DOS open mode, and how text records assigned with them are
 * opened, read and closed. Conflicts come from a second process that opens the same file and
 * leaves its handle open while the test makes its own attempt. The mode is shared state read back
 * through pc::FileMode, so it has to be set before the open that depends on it. Failures arrive
 * through pc::IOResult after each step, and TextFileState shows where the record stands.
 */
#include "support/shared_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/dos/handles.h"
#include "pc/runtime/runtime.h"
#include "pc/runtime/typed_file.h"
#include "tests/pc/helpers/dos_disk.h"
#include "tests/pc/helpers/other_process.h"

namespace kit {
namespace {

class SharedFileTest : public pc::DosDiskTest {};

// The flags say what other processes may still do with the file. They choose only the high digit,
// and the low digit stays 2: read allowed and write refused gives 0x22.
TEST_F(SharedFileTest, ShareModeTable) {
  struct Case {
    bool read, write;
    uint8_t mode;
  } cases[] = {{true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
  for (const Case& c : cases) {
    SetShareMode(c.read, c.write);
    EXPECT_EQ(pc::FileMode(), c.mode) << c.read << c.write;
  }
}

TEST_F(SharedFileTest, DenyWriteRecordOpenFailsWhileAnotherProcessWrites) {
  Put("EXPRESS.CF1", "config");
  struct Case {
    uint8_t other_mode;
    uint16_t expected;
  } cases[] = {
      {0x41, pc::dos_error::kAccessDenied},  // open for writing, deny none
      {0x01, pc::dos_error::kAccessDenied},  // open for writing, compatibility
      {0x40, 0},                             // only reading: deny-write is no conflict
  };
  for (const Case& c : cases) {
    // The lambda returns the DOS error, 0 for success, and does not close the handle: the Reset
    // below must meet a file that is still open elsewhere.
    pc::OtherProcess other([&] {
      uint16_t h = 0;
      return int(pc::DosOpen("D:\\EXPRESS.CF1", c.other_mode, h));
    });
    ASSERT_EQ(other.Result(), 0);
    SetShareMode(true, false);
    pc::FileRec f;
    pc::Assign(f, "D:\\EXPRESS.CF1");
    pc::Reset(f, 1);
    EXPECT_EQ(pc::IOResult(), c.expected) << std::hex << int(c.other_mode);
    // Only the 0x40 case gets an open record; the two refused ones have nothing to close.
    if (f.Mode == pc::kFileInOut) pc::Close(f);
  }
}

TEST_F(SharedFileTest, AssignSharedSetsUpTheRecord) {
  // Three characters of drive and root plus 87 make 90, more than the record's name holds: the
  // first 79 are kept and the rest is cut silently.
  std::string name = "D:\\" + std::string(87, 'L');
  ASSERT_EQ(name.size(), 90u);
  pc::TextRec f;
  AssignShared(f, name, true, true);
  EXPECT_EQ(pc::FileMode(), 0x42);
  EXPECT_EQ(std::strlen(f.Name), 79u);
  EXPECT_EQ(std::string(f.Name), name.substr(0, 79));
  EXPECT_EQ(f.Handle, 0xFFFF);
  EXPECT_EQ(f.BufSize, 128);
  EXPECT_EQ(f.BufPtr, f.Buffer);
  // State 1 is assigned but not open, 0 is a record never assigned, and 2, seen after a successful
  // Reset, is open for reading.
  EXPECT_EQ(TextFileState(f), 1);
  pc::TextRec untouched;
  EXPECT_EQ(TextFileState(untouched), 0);
}

TEST_F(SharedFileTest, FileOpenForWritingElsewhereIsStillShown) {
  Put("BULLETIN.ANS", "line one\r\nline two\r\n");
  pc::OtherProcess writer([] {
    uint16_t h = 0;
    if (uint16_t e = pc::DosOpen("D:\\BULLETIN.ANS", 0x41, h)) return int(e);
    uint32_t pos = 0;
    // Moves to the end first, so the ten bytes follow the 20 already there instead of overwriting
    // "line one".
    pc::DosSeek(h, 2, 0, pos);
    uint16_t done = 0;
    return int(pc::DosWrite(h, "line three", 10, done));
  });
  ASSERT_EQ(writer.Result(), 0);
  pc::TextRec f;
  AssignShared(f, "D:\\BULLETIN.ANS", true, true);
  Reset(f);
  ASSERT_EQ(pc::IOResult(), 0);
  EXPECT_EQ(TextFileState(f), 2);
  EXPECT_EQ(ReadLn(f), "line one");
  EXPECT_EQ(ReadLn(f), "line two");
  // The last line has no line end, yet it still counts as a line; the end comes only after it is
  // read.
  EXPECT_FALSE(Eof(f));
  EXPECT_EQ(ReadLn(f), "line three");
  EXPECT_TRUE(Eof(f));
  Close(f);
  EXPECT_EQ(pc::IOResult(), 0);
  EXPECT_EQ(TextFileState(f), 1);
}

TEST_F(SharedFileTest, DenyAllElsewhereRefusesTheOpen) {
  Put("LOCKED.TXT", "x");
  pc::OtherProcess holder([] {
    uint16_t h = 0;
    return int(pc::DosOpen("D:\\LOCKED.TXT", 0x12, h));
  });
  pc::TextRec f;
  AssignShared(f, "D:\\LOCKED.TXT", true, true);
  Reset(f);
  EXPECT_EQ(pc::IOResult(), pc::dos_error::kAccessDenied);
  // A refused open leaves the record assigned, as does a missing file below.
  EXPECT_EQ(TextFileState(f), 1);
  AssignShared(f, "D:\\NOFILE.TXT", true, true);
  Reset(f);
  EXPECT_EQ(pc::IOResult(), pc::dos_error::kFileNotFound);
  EXPECT_EQ(TextFileState(f), 1);
}

TEST_F(SharedFileTest, ReadingAcrossBufferFulls) {
  // Lines longer than the 128-byte buffer, the three line ends, and a Ctrl-Z
  // that ends the text.
  std::string long_line(300, 'a');
  // The 128-byte refills fall at offsets 128 and 256, inside the a's, and at 384, inside the b's,
  // so both long lines are joined across buffers.
  Put("LONG.TXT", "short\r\n" + long_line + "\n" + std::string(130, 'b') + "\rlast\x1Atrailer");
  pc::TextRec f;
  AssignShared(f, "D:\\LONG.TXT", true, true);
  Reset(f);
  ASSERT_EQ(pc::IOResult(), 0);
  EXPECT_EQ(ReadLn(f), "short");
  // The other 45 characters are dropped, not returned as a further line: the next read starts at
  // the b's.
  EXPECT_EQ(ReadLn(f), long_line.substr(0, 255)) << "a line is cut at 255";
  EXPECT_EQ(ReadLn(f), std::string(130, 'b'));
  EXPECT_EQ(PeekChar(f), 'l');
  EXPECT_EQ(ReadChar(f), 'l');
  EXPECT_FALSE(Eoln(f));
  EXPECT_EQ(ReadLn(f), "ast");
  EXPECT_TRUE(Eof(f));
  EXPECT_TRUE(Eoln(f));
  // The Ctrl-Z is returned but not passed, so "trailer" is never reached.
  EXPECT_EQ(ReadChar(f), 0x1A);
  EXPECT_TRUE(Eof(f)) << "reading at the end stays at the end";
  Close(f);
  EXPECT_EQ(pc::IOResult(), 0);
}

TEST_F(SharedFileTest, EmptyFileIsAtItsEnd) {
  Put("EMPTY.TXT", "");
  pc::TextRec f;
  AssignShared(f, "D:\\EMPTY.TXT", true, true);
  Reset(f);
  ASSERT_EQ(pc::IOResult(), 0);
  EXPECT_TRUE(Eof(f));
  // No Ctrl-Z is stored here; reading at the physical end yields the same character.
  EXPECT_EQ(ReadChar(f), 0x1A);
  Close(f);
  EXPECT_EQ(pc::IOResult(), 0);
  // Reading a closed file is an error.
  ReadLn(f);
  EXPECT_EQ(pc::IOResult(), pc::io_error::kNotOpen);
}

TEST_F(SharedFileTest, TheOpenUsesReadAccessWithTheShareBits) {
  Put("MODE.TXT", "x");
  // Others may read only: the display open is read, deny write, so a second
  // writer is refused while a reader is not.
  pc::TextRec f;
  AssignShared(f, "D:\\MODE.TXT", true, false);
  Reset(f);
  ASSERT_EQ(pc::IOResult(), 0);
  pc::OtherProcess writer([] {
    uint16_t h = 0;
    return int(pc::DosOpen("D:\\MODE.TXT", 0x41, h));
  });
  EXPECT_EQ(writer.Result(), pc::dos_error::kAccessDenied);
  pc::OtherProcess reader([] {
    uint16_t h = 0;
    return int(pc::DosOpen("D:\\MODE.TXT", 0x40, h));
  });
  EXPECT_EQ(reader.Result(), 0);
  writer.Finish();
  reader.Finish();
  Close(f);
}

}  // namespace
}  // namespace kit
