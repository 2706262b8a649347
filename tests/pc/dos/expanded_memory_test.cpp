// The EMS and XMS drivers, present or absent by their settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
#include "pc/machine.h"

namespace pc {
namespace {

// Each test boots a machine with its own driver settings and talks to the drivers only through
// their interrupts and the XMS entry point, as a program would.
class MemoryDriverTest : public ::testing::Test {
 protected:
  // The strings are members because the environment handed to Boot points into them.
  void BootWith(const std::string& ems, const std::string& xms) {
    ems_ = "DOORPC_EMS=" + ems;
    xms_ = "DOORPC_XMS=" + xms;
    char* env[] = {ems_.data(), xms_.data(), console_.data(), nullptr};
    Boot(1, argv_, env);
  }
  void TearDown() override { Shutdown(); }

  // An EMS driver is recognised by its device name, which stands at offset 10 of the segment that
  // vector 67h points to.
  static bool EmsDevicePresent() {
    FarPtr v = GetVector(0x67);
    return std::memcmp(Mem().At(v.Seg, 10), "EMMXXXX0", 8) == 0;
  }
  // EMS calls report their status in AH, where 0 means success.
  static uint8_t Ems(Registers& r) {
    Intr(0x67, r);
    return r.AH();
  }
  static FarPtr XmsEntry() {
    Registers r;
    r.AX = 0x4300;
    Intr(0x2F, r);
    // Only AL = 80h says that a driver is there; the entry point is asked for after that, and a
    // nil pointer stands for no driver.
    if (r.AL() != 0x80) return FarPtr();
    r.AX = 0x4310;
    Intr(0x2F, r);
    return FarPtr(r.ES, r.BX);
  }
  // A move record at 7000:0000; the answer's AX (BL holds the error).
  static uint16_t Move(uint32_t length, uint16_t src_handle, uint32_t src, uint16_t dst_handle,
                       uint32_t dst, uint8_t* error = nullptr) {
    // The record is 16 bytes: length at 0, source handle and offset at 4 and 6, destination handle
    // and offset at 10 and 12. Handle 0 means conventional memory, and its offset is then a
    // segment:offset pair.
    Memory& m = Mem();
    m.SetDword(0x7000, 0, length);
    m.SetWord(0x7000, 4, src_handle);
    m.SetDword(0x7000, 6, src);
    m.SetWord(0x7000, 10, dst_handle);
    m.SetDword(0x7000, 12, dst);
    Registers r;
    r.AX = 0x0B00;
    r.DS = 0x7000;
    r.SI = 0;
    CallFar(XmsEntry(), r);
    if (error) *error = r.BL();
    return r.AX;
  }

  std::string ems_, xms_, console_ = "DOORPC_CONSOLE=none";
  char name_[8] = "DOOR";
  char* argv_[2] = {name_, nullptr};
};

TEST_F(MemoryDriverTest, AbsentDriversAreNotFound) {
  BootWith("off", "0");
  EXPECT_FALSE(EmsDevicePresent());
  EXPECT_TRUE(XmsEntry().IsNil());
}

TEST_F(MemoryDriverTest, EmsPagesKeepWhatWasWrittenThroughTheFrame) {
  BootWith("256", "off");
  ASSERT_TRUE(EmsDevicePresent());
  Registers r;
  r.AX = 0x4000;
  EXPECT_EQ(Ems(r), 0);
  r.AX = 0x4600;
  EXPECT_EQ(Ems(r), 0);
  EXPECT_GE(r.AL(), 0x30);
  r.AX = 0x4100;
  ASSERT_EQ(Ems(r), 0);
  uint16_t frame = r.BX;
  r.AX = 0x4200;
  ASSERT_EQ(Ems(r), 0);
  EXPECT_EQ(r.DX, 16);  // 256 KiB in 16 KiB pages
  EXPECT_EQ(r.BX, 16);

  r.AX = 0x4300;
  // One page more than the 16 in total, so the request could not be met even with all pages free.
  r.BX = 17;
  EXPECT_EQ(Ems(r), 0x87);  // more than there is
  r.AX = 0x4300;
  r.BX = 3;
  ASSERT_EQ(Ems(r), 0);
  uint16_t handle = r.DX;
  r.AX = 0x4200;
  Ems(r);
  // Three of the 16 pages are now taken.
  EXPECT_EQ(r.BX, 13);

  // AL = 0 picks the first 16 KiB of the frame; BX is the page within the handle.
  auto map = [&](uint16_t page) {
    Registers m;
    m.AX = 0x4400;
    m.BX = page;
    m.DX = handle;
    return Ems(m);
  };
  // All three pages are written through the same window. Their contents can only survive if
  // mapping really exchanges the memory behind it.
  for (uint16_t page = 0; page < 3; ++page) {
    ASSERT_EQ(map(page), 0);
    std::memset(Mem().At(frame, 0), 'a' + page, 0x4000);
  }
  ASSERT_EQ(map(1), 0);
  EXPECT_EQ(Mem().Byte(frame, 0), 'b');
  EXPECT_EQ(Mem().Byte(frame, 0x3FFF), 'b');
  ASSERT_EQ(map(0), 0);
  EXPECT_EQ(Mem().Byte(frame, 0x2000), 'a');
  // The handle has three pages, 0 to 2.
  EXPECT_EQ(map(3), 0x8A);  // beyond the handle's pages

  r.AX = 0x4500;
  r.DX = handle;
  EXPECT_EQ(Ems(r), 0);
  r.AX = 0x4500;
  r.DX = handle;
  EXPECT_EQ(Ems(r), 0x83);  // gone
  r.AX = 0x4200;
  Ems(r);
  // Releasing the handle gave its three pages back.
  EXPECT_EQ(r.BX, 16);
}

TEST_F(MemoryDriverTest, XmsMovesBetweenConventionalAndExtendedMemory) {
  BootWith("off", "128");
  FarPtr entry = XmsEntry();
  ASSERT_FALSE(entry.IsNil());
  Registers r;
  r.AX = 0x0800;
  CallFar(entry, r);
  EXPECT_EQ(r.AX, 128);
  r.AX = 0x0900;
  // 200 KiB is more than the 128 KiB the machine was booted with.
  r.DX = 200;
  CallFar(entry, r);
  EXPECT_EQ(r.AX, 0);
  EXPECT_EQ(r.BL(), 0xA0);  // not that much
  r.AX = 0x0900;
  r.DX = 64;
  CallFar(entry, r);
  ASSERT_EQ(r.AX, 1);
  uint16_t handle = r.DX;

  std::memcpy(Mem().At(0x6000, 0), "extended!!", 10);
  // For handle 0 the segment goes into the high word, so 6000:0000 becomes 60000000h.
  uint32_t conv = (uint32_t(0x6000) << 16) | 0x0000;
  ASSERT_EQ(Move(10, 0, conv, handle, 0x8000), 1);
  // The source is cleared, so the text read back must come from extended memory.
  std::memset(Mem().At(0x6000, 0), 0, 10);
  ASSERT_EQ(Move(10, handle, 0x8000, 0, (uint32_t(0x6000) << 16) | 0x0004), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Mem().At(0x6000, 4)), 10), "extended!!");

  uint8_t error = 0;
  EXPECT_EQ(Move(9, 0, conv, handle, 0, &error), 0);
  EXPECT_EQ(error, 0xA7);  // odd length
  // The move would start 8 bytes before the end of the 64 KiB block and run 8 bytes past it.
  EXPECT_EQ(Move(16, 0, conv, handle, 64 * 1024 - 8, &error), 0);
  EXPECT_EQ(error, 0xA6);  // past the block's end
  // No block was allocated under this handle number.
  EXPECT_EQ(Move(16, 0, conv, uint16_t(handle + 1), 0, &error), 0);
  EXPECT_EQ(error, 0xA5);

  r.AX = 0x0A00;
  r.DX = handle;
  CallFar(entry, r);
  EXPECT_EQ(r.AX, 1);
  r.AX = 0x0A00;
  // The handle is no longer valid once freed, so a second release fails.
  r.DX = handle;
  CallFar(entry, r);
  EXPECT_EQ(r.AX, 0);
  EXPECT_EQ(r.BL(), 0xA2);
}

int g_yields = 0;

// XMS detection and the multitasker's yield share interrupt 2Fh. With the XMS driver present, a
// call that is not meant for it must still be answered.
TEST_F(MemoryDriverTest, OtherInt2FCallsStillReachTheMultitaskerYield) {
  BootWith("off", "64");
  MachineClock().SetManual(LocalTime{1996, 3, 5, 2, 12, 0, 0, 0});
  g_yields = 0;
  SetYieldHook([] { ++g_yields; });
  Registers r;
  r.AX = 0x1680;
  Intr(0x2F, r);
  // The hook and the manual clock are taken back so that later tests run without them.
  SetYieldHook(nullptr);
  MachineClock().SetHostTime();
  EXPECT_EQ(r.AL(), 0x00);  // the yield was taken
  EXPECT_EQ(g_yields, 1);
}

}  // namespace
}  // namespace pc
