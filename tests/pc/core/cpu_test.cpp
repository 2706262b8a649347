#include <gtest/gtest.h>

#include <string>

#include "pc/core/cpu.h"
#include "pc/core/io_bus.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
#include "pc/machine.h"

namespace pc {
namespace {

char* kNoEnv[] = {nullptr};

class CpuTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(0, nullptr, kNoEnv); }
  void TearDown() override { Shutdown(); }
};

TEST_F(CpuTest, VectorsAreMemoryTraffic) {
  FarPtr where = RegisterRomHandler([](Registers& r) { r.AX = 0x1234; });
  SetVector(0x60, where);
  EXPECT_EQ(Mem().Word(0, 0x60 * 4), where.Ofs);
  EXPECT_EQ(Mem().Word(0, 0x60 * 4 + 2), where.Seg);
  Registers r;
  Intr(0x60, r);
  EXPECT_EQ(r.AX, 0x1234);
  // Restoring a saved vector by hand takes the handler away again.
  Mem().SetFar(0, 0x60 * 4, FarPtr(0x1234, 0x5678));
  r.AX = 0;
  Intr(0x60, r);
  EXPECT_EQ(r.AX, 0);
}

TEST_F(CpuTest, AHandlerThatReplacesItselfFinishesOnItsOwnState) {
  // A resident program's handler takes itself out and puts another in its
  // slot, then goes on using what it captured (ASan sees a freed handler).
  std::string seen = "captured state";
  FarPtr where;
  where = RegisterRomHandler([&where, seen](Registers& r) {
    UnregisterRomHandler(where);
    FarPtr again = RegisterRomHandler([](Registers& r2) { r2.BX = 2; });
    r.AX = uint16_t(seen.size());
    r.CX = again.Ofs == where.Ofs ? 1 : 0;  // the freed slot is taken again
  });
  SetVector(0x61, where);
  Registers r;
  Intr(0x61, r);
  EXPECT_EQ(r.AX, 14);
  EXPECT_EQ(r.CX, 1);
  Intr(0x61, r);  // the slot now holds the new handler
  EXPECT_EQ(r.BX, 2);
}

TEST_F(CpuTest, InterruptsOffNestsAndRestores) {
  EXPECT_TRUE(InterruptsEnabled());
  {
    InterruptsOff outer;
    EXPECT_FALSE(InterruptsEnabled());
    {
      InterruptsOff inner;
      EXPECT_FALSE(InterruptsEnabled());
    }
    EXPECT_FALSE(InterruptsEnabled());
  }
  EXPECT_TRUE(InterruptsEnabled());
  Cli();
  { InterruptsOff section; }
  EXPECT_FALSE(InterruptsEnabled());
  Sti();
}

struct FakePic : IrqController {
  int pending = -1;
  int Acknowledge() override {
    int v = pending;
    pending = -1;
    return v;
  }
  bool Pending() const override { return pending >= 0; }
};

TEST_F(CpuTest, IrqsWaitForTheFlagAndRunWithItCleared) {
  FakePic pic;
  SetIrqController(&pic);
  bool flag_in_handler = true;
  int runs = 0;
  SetVector(0x0C, RegisterRomHandler([&](Registers&) {
              flag_in_handler = InterruptsEnabled();
              ++runs;
            }));
  {
    InterruptsOff off;
    pic.pending = 0x0C;
    SafePoint();
    EXPECT_EQ(runs, 0);
  }
  EXPECT_EQ(runs, 1);  // the end of the section is a safe point
  EXPECT_FALSE(flag_in_handler);
  EXPECT_TRUE(InterruptsEnabled());
  SetIrqController(nullptr);
}

TEST_F(CpuTest, UnclaimedPortsFloat) {
  EXPECT_EQ(PortIn(0x300), 0xFF);
  struct Scratch : IoDevice {
    uint8_t v = 0;
    uint8_t In(uint16_t) override { return v; }
    void Out(uint16_t, uint8_t value) override { v = value; }
  } scratch;
  AttachIo(0x300, 1, &scratch);
  PortOut(0x300, 0x5A);
  EXPECT_EQ(PortIn(0x300), 0x5A);
  DetachIo(&scratch);
  EXPECT_EQ(PortIn(0x300), 0xFF);
}

TEST_F(CpuTest, DetachingADeviceFreesOnlyThePortsItStillHolds) {
  struct Fixed : IoDevice {
    uint8_t v;
    explicit Fixed(uint8_t value) : v(value) {}
    uint8_t In(uint16_t) override { return v; }
    void Out(uint16_t, uint8_t) override {}
  } first(0x11), second(0x22);
  AttachIo(0x300, 8, &first);
  AttachIo(0x304, 8, &second);  // takes over the upper half of the first's range
  AttachIo(0x340, 2, &first);   // a second range of the first device
  DetachIo(&first);
  EXPECT_EQ(PortIn(0x300), 0xFF);
  EXPECT_EQ(PortIn(0x303), 0xFF);
  EXPECT_EQ(PortIn(0x341), 0xFF);
  EXPECT_EQ(PortIn(0x304), 0x22);
  EXPECT_EQ(PortIn(0x30B), 0x22);
  DetachIo(&second);
  EXPECT_EQ(PortIn(0x307), 0xFF);
  // A device attached again after leaving is found and freed again.
  AttachIo(0x300, 1, &first);
  EXPECT_EQ(PortIn(0x300), 0x11);
  DetachIo(&first);
  EXPECT_EQ(PortIn(0x300), 0xFF);
}

}  // namespace
}  // namespace pc
