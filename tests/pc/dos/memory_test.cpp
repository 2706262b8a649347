/*
 * Checks the machine's DOS memory at three levels: the chain of memory control blocks (MCBs), the
 * int 21h calls that allocate, resize and free blocks in it, and the program's own heap inside its
 * block. The last test checks what Boot stores for the program: its parameters, environment and
 * command tail. Block sizes are in 16-byte paragraphs, heap sizes in bytes.
 */
#include <gtest/gtest.h>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/dos.h"
#include "pc/dos/memory.h"
#include "tests/pc/machine_fixture.h"

namespace pc {
namespace {

using DosMemoryTest = MachineTest;

// Adds up the blocks with owner 0, which marks them free. The one-paragraph header of each block
// is not counted, so splitting a free block lowers the total.
uint16_t FreeParagraphs() {
  uint16_t total = 0;
  for (const Mcb& b : WalkMcbChain())
    if (b.owner == 0) total = uint16_t(total + b.paragraphs);
  return total;
}

TEST_F(DosMemoryTest, ChainCoversConventionalMemory) {
  std::vector<Mcb> chain = WalkMcbChain();
  ASSERT_GE(chain.size(), 3u);
  EXPECT_EQ(chain.front().seg, kFirstMcbSeg);
  EXPECT_EQ(chain.back().kind, 'Z');
  const Mcb& last = chain.back();
  // The data starts one paragraph after the header, hence the + 1: a header at 9000h with FFFh
  // paragraphs ends at A000h.
  EXPECT_EQ(last.seg + last.paragraphs + 1, kTopOfMemorySeg);
  // The program block belongs to the door's PSP and starts with INT 20h.
  EXPECT_EQ(Mem().Byte(PspSeg(), 0), 0xCD);
  EXPECT_EQ(Mem().Word(PspSeg(), 0x2C), EnvSeg());
}

TEST_F(DosMemoryTest, AllocateFreeAndResizeThroughInt21) {
  uint16_t before = FreeParagraphs();
  Registers r;
  r.SetAH(0x48);
  r.BX = 0x100;
  Intr(0x21, r);
  ASSERT_FALSE(r.Carry());
  uint16_t block = r.AX;
  // The header lies in the paragraph just below the block, with the owner's PSP segment at offset
  // 1.
  EXPECT_EQ(Mem().Word(uint16_t(block - 1), 1), PspSeg());

  r = Registers();
  r.SetAH(0x4A);
  r.ES = block;
  r.BX = 0x200;  // grows into the free space after it
  Intr(0x21, r);
  EXPECT_FALSE(r.Carry());

  r = Registers();
  r.SetAH(0x48);
  // More than can ever be free, so the call fails and reports the largest free block in BX.
  r.BX = 0xFFFF;
  Intr(0x21, r);
  EXPECT_TRUE(r.Carry());
  EXPECT_EQ(r.AX, dos_error::kInsufficientMemory);
  EXPECT_EQ(r.BX, FreeParagraphs());  // the largest block is the only free one

  r = Registers();
  r.SetAH(0x49);
  r.ES = block;
  Intr(0x21, r);
  EXPECT_FALSE(r.Carry());
  // Without merging, the header that split the free block would remain and the total would be one
  // paragraph short.
  EXPECT_EQ(FreeParagraphs(), before);  // merged back into one block
  r = Registers();
  r.SetAH(0x49);
  r.ES = 0x1234;  // not a block
  Intr(0x21, r);
  EXPECT_TRUE(r.Carry());
  EXPECT_EQ(r.AX, dos_error::kInvalidBlock);
}

TEST_F(DosMemoryTest, HeapLivesInTheProgramBlockAndReusesFreedRoom) {
  size_t avail = MemAvail();
  void* a = HeapAlloc(5000);
  void* b = HeapAlloc(100);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  FarPtr fa = Mem().FarOf(a);
  EXPECT_GT(fa.Linear(), FarPtr(PspSeg(), 0).Linear());
  EXPECT_LT(fa.Linear(),
            FarPtr(PspSeg(), 0).Linear() + 0x100 + kCodeBytes + kGlobalsBytes + kHeapBytes);
  HeapFree(a, 5000);
  // 4000 bytes fit in the hole left by the first 5000, so the same address must come back while b
  // is still allocated.
  EXPECT_EQ(HeapAlloc(4000), a);
  HeapFree(a, 4000);
  HeapFree(b, 100);
  EXPECT_EQ(MemAvail(), avail);
  // Equal to the total only if the freed pieces have joined into one.
  EXPECT_EQ(MaxAvail(), avail);
  EXPECT_EQ(HeapAlloc(kHeapBytes + 1), nullptr);  // an answer, not a stop
}

// A plain TEST without the fixture, because it boots with its own arguments and environment; it
// must therefore call Shutdown itself.
TEST(DosProgram, CommandLineAndEnvironment) {
  char a0[] = "/bin/door", a1[] = "-N5", a2[] = "/L";
  char* argv[] = {a0, a1, a2, nullptr};
  char e1[] = "PCEXPRESS=C:\\BBS", e2[] = "DOORPC_CONSOLE=none", e3[] = "TMP=/tmp";
  char* envp[] = {e1, e2, e3, nullptr};
  Boot(3, argv, envp);
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "-N5");
  EXPECT_EQ(ParamStr(2), "/L");
  EXPECT_EQ(ParamStr(3), "");
  EXPECT_EQ(ParamStr(0), "C:\\bin\\door");
  EXPECT_EQ(GetEnv("pcexpress"), "C:\\BBS");
  EXPECT_EQ(GetEnv("DOORPC_CONSOLE"), "");   // the machine's settings are not DOS's
  EXPECT_EQ(Mem().Byte(PspSeg(), 0x80), 7);  // " -N5 /L"
  // The carriage return after the tail is not part of the length: 1 + 3 + 1 + 2 = 7 characters,
  // then 0Dh.
  EXPECT_EQ(Mem().Byte(PspSeg(), 0x81 + 7), 0x0D);
  Shutdown();
}

}  // namespace
}  // namespace pc
