#include <gtest/gtest.h>

#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/io_bus.h"
#include "pc/core/pump.h"
#include "pc/serial/pic.h"
#include "tests/pc/serial/serial_machine.h"

namespace pc {
namespace {

using testing::SerialMachine;

// The CPU acknowledges requests at every safe point while its flag is set,
// so these tests look at the controllers with interrupts off.
class PicTest : public ::testing::Test {
 protected:
  void SetUp() override { Cli(); }
  void TearDown() override { Sti(); }
  SerialMachine machine{{}};
  InterruptControllers& pics = Pics();
  void OpenAll() {
    PortOut(0x21, 0x00);
    PortOut(0xA1, 0x00);
  }
  void Eoi() { PortOut(0x20, 0x20); }
  uint8_t ReadIsr(uint16_t port) {
    PortOut(port, 0x0B);
    uint8_t v = PortIn(port);
    PortOut(port, 0x0A);
    return v;
  }
};

TEST_F(PicTest, BiosLeavesStandardBasesAndMasks) {
  EXPECT_EQ(PortIn(0x21), 0xF8);
  EXPECT_EQ(PortIn(0xA1), 0xFF);
  OpenAll();
  SetIrqLine(4, true);
  EXPECT_EQ(pics.Acknowledge(), 0x0C);
  SetIrqLine(11, true);
  Eoi();
  EXPECT_EQ(pics.Acknowledge(), 0x73);
}

TEST_F(PicTest, MaskedRequestWaitsInIrr) {
  SetIrqLine(3, true);  // masked by the BIOS
  EXPECT_FALSE(pics.Pending());
  EXPECT_EQ(PortIn(0x20) & 0x08, 0x08);  // IRR read by default
  PortOut(0x21, 0xF0);
  EXPECT_TRUE(pics.Pending());
  EXPECT_EQ(pics.Acknowledge(), 0x0B);
  EXPECT_EQ(PortIn(0x20) & 0x08, 0);
  EXPECT_EQ(ReadIsr(0x20), 0x08);
}

// Requests raised together are served in priority order; one in service
// holds back itself and every lower priority until its EOI.
TEST_F(PicTest, PrioritiesAndInService) {
  OpenAll();
  for (int irq : {7, 3, 4, 12}) SetIrqLine(irq, true);
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) {
    int v = pics.Acknowledge();
    ASSERT_GE(v, 0);
    order.push_back(v);
    // A lower request may not break in while one is in service.
    EXPECT_EQ(pics.Acknowledge(), -1);
    if (v >= 0x70) PortOut(0xA0, 0x20);
    Eoi();
  }
  // IRQ 8-15 sit at the cascade input 2, ahead of 3.
  EXPECT_EQ(order, (std::vector<int>{0x74, 0x0B, 0x0C, 0x0F}));
}

TEST_F(PicTest, HigherPriorityNestsOverLower) {
  OpenAll();
  SetIrqLine(4, true);
  EXPECT_EQ(pics.Acknowledge(), 0x0C);
  SetIrqLine(3, true);
  EXPECT_EQ(pics.Acknowledge(), 0x0B);  // 3 beats 4 in service
  EXPECT_EQ(ReadIsr(0x20), 0x18);
  Eoi();  // non-specific: the highest in service (3)
  EXPECT_EQ(ReadIsr(0x20), 0x10);
  PortOut(0x20, 0x64);  // specific EOI for 4
  EXPECT_EQ(ReadIsr(0x20), 0x00);
}

TEST_F(PicTest, ANewEdgeOfTheLineInServiceWaitsForItsEoi) {
  OpenAll();
  SetIrqLine(4, true);
  EXPECT_EQ(pics.Acknowledge(), 0x0C);
  SetIrqLine(4, false);
  SetIrqLine(4, true);  // the device asks again while its handler runs
  EXPECT_EQ(pics.Acknowledge(), -1);
  Eoi();
  EXPECT_EQ(pics.Acknowledge(), 0x0C);
}

TEST_F(PicTest, EdgeTriggeredNeedsANewEdge) {
  OpenAll();
  SetIrqLine(4, true);
  EXPECT_EQ(pics.Acknowledge(), 0x0C);
  Eoi();
  EXPECT_FALSE(pics.Pending());  // still high, but no new edge
  SetIrqLine(4, false);
  SetIrqLine(4, true);
  EXPECT_EQ(pics.Acknowledge(), 0x0C);
}

TEST_F(PicTest, SharedLineStaysHighWhileAnySourceIs) {
  OpenAll();
  SetIrqLine(4, true, 1);
  SetIrqLine(4, true, 3);
  SetIrqLine(4, false, 1);
  EXPECT_EQ(pics.Acknowledge(), 0x0C);
  Eoi();
  SetIrqLine(4, false, 3);
  SetIrqLine(4, true, 1);
  EXPECT_EQ(pics.Acknowledge(), 0x0C);
}

TEST_F(PicTest, SlaveMaskAndCascadeMask) {
  PortOut(0xA1, 0xFB);  // IRQ 10 open on the slave, cascade closed on the master
  PortOut(0x21, 0xFC);
  SetIrqLine(10, true);
  EXPECT_FALSE(pics.Pending());
  PortOut(0x21, 0xF8);
  EXPECT_EQ(pics.Acknowledge(), 0x72);
  EXPECT_EQ(ReadIsr(0x20), 0x04);
  EXPECT_EQ(ReadIsr(0xA0), 0x04);
}

TEST_F(PicTest, SetPriorityRotatesTheOrder) {
  OpenAll();
  PortOut(0x20, 0xC4);  // set priority: 4 lowest, so 5 comes first
  for (int irq : {3, 4, 5, 6}) SetIrqLine(irq, true);
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) {
    order.push_back(pics.Acknowledge());
    Eoi();
  }
  EXPECT_EQ(order, (std::vector<int>{0x0D, 0x0E, 0x0B, 0x0C}));
}

TEST_F(PicTest, SpecialMaskModeLetsLowerPrioritiesIn) {
  OpenAll();
  SetIrqLine(3, true);
  EXPECT_EQ(pics.Acknowledge(), 0x0B);
  SetIrqLine(5, true);
  EXPECT_EQ(pics.Acknowledge(), -1);
  PortOut(0x21, 0x08);  // mask the line in service
  PortOut(0x20, 0x68);  // special mask mode on
  EXPECT_EQ(pics.Acknowledge(), 0x0D);
}

TEST_F(PicTest, AutomaticEoiLeavesNothingInService) {
  PortOut(0x20, 0x11);
  PortOut(0x21, 0x08);
  PortOut(0x21, 0x04);
  PortOut(0x21, 0x03);  // ICW4: 8086 mode, automatic EOI
  SetIrqLine(4, true);
  EXPECT_EQ(pics.Acknowledge(), 0x0C);
  EXPECT_EQ(ReadIsr(0x20), 0x00);
  SetIrqLine(5, true);
  EXPECT_EQ(pics.Acknowledge(), 0x0D);  // no EOI needed
}

TEST_F(PicTest, ReinitialisationMovesTheVectorBase) {
  PortOut(0x20, 0x11);
  PortOut(0x21, 0x50);
  PortOut(0x21, 0x04);
  PortOut(0x21, 0x01);
  EXPECT_EQ(PortIn(0x21), 0x00);  // ICW1 clears the mask
  SetIrqLine(5, true);
  EXPECT_EQ(pics.Acknowledge(), 0x55);
}

TEST_F(PicTest, HandlersRunAtSafePointsWhenTheFlagAllows) {
  std::vector<int> served;
  for (int irq : {3, 4}) {
    SetVector(uint8_t(8 + irq), RegisterRomHandler([&served, irq](Registers&) {
                served.push_back(irq);
                PortOut(0x20, 0x20);
              }));
  }
  PortOut(0x21, 0xE0);
  Sti();
  {
    InterruptsOff off;
    SetIrqLine(4, true);
    SetIrqLine(3, true);
    SafePoint();
    EXPECT_TRUE(served.empty());
  }
  EXPECT_EQ(served, (std::vector<int>{3, 4}));
}

// A device's line held back while its handler runs reaches the controllers
// as what its moves came to: falling and rising again is a new request,
// falling last is none, and the CPU's next look sees it.
TEST_F(PicTest, AHeldLineKeepsItsEdges) {
  struct Case {
    const char* moves;  // the line's levels inside the handler, in order
    int taken;          // times the handler runs
  } cases[] = {
      {"01", 2},   // fell and rose again: asked once more
      {"010", 1},  // fell last: nothing more
      {"1", 1},    // stayed high: no new edge
      {"0101", 2},
  };
  PortOut(0x21, 0xE8);  // IRQ 4 open
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moves);
    HeldIrqLine line(4, 0);
    int taken = 0;
    SetVector(0x0C, RegisterRomHandler([&](Registers&) {
                if (++taken > 1) {  // the second time: settle the line
                  line.Set(false);
                } else {
                  for (const char* m = c.moves; *m; ++m) line.Set(*m == '1');
                }
                PortOut(0x20, 0x20);
              }));
    Sti();
    {
      InterruptsOff off;
      line.Set(true);
    }
    Cli();
    EXPECT_EQ(taken, c.taken);
  }
}

}  // namespace
}  // namespace pc
