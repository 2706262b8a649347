// ASCIIZ strings in the machine's memory, as DOS calls take names and
// environment strings.
#include <gtest/gtest.h>

#include <cstring>

#include "pc/core/memory.h"
#include "pc/dos/dos.h"
#include "tests/pc/machine_fixture.h"

namespace pc {
namespace {

using AsciizTest = MachineTest;

TEST_F(AsciizTest, StopsAtItsZeroOrItsLimitAndGoesOnAtZeroPastTheTopOfMemory) {
  WriteAsciiz(FarPtr(0x9000, 0), "PCEXPRESS=C:\\BBS");
  EXPECT_EQ(ReadAsciiz(FarPtr(0x9000, 0), 128), "PCEXPRESS=C:\\BBS");
  EXPECT_EQ(ReadAsciiz(FarPtr(0x9000, 0), 9), "PCEXPRESS");
  EXPECT_EQ(ReadAsciiz(FarPtr(0x9000, 0x20), 128), "") << "an empty string";
  // FFFF:FFFD is 19 bytes below the top of the address space (with the HMA).
  FarPtr top(0xFFFF, 0xFFFD);
  ASSERT_EQ(kMemorySize - top.Linear(), 19u);
  std::memset(Mem().At(top), 'x', 19);
  std::memcpy(Mem().At(0u), "tail", 5);
  EXPECT_EQ(ReadAsciiz(top, 128), std::string(19, 'x') + "tail");
  EXPECT_EQ(ReadAsciiz(top, 21), std::string(19, 'x') + "ta");
}

}  // namespace
}  // namespace pc
