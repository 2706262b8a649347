#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"
#include "pc/serial/uart.h"
#include "tests/pc/serial/serial_machine.h"

namespace pc {
namespace {

using testing::SerialMachine;
using testing::UartPorts;

// The kit's chip detection, step by step as a driver does it.
int DetectType(const UartPorts& u) {
  if ((u.In(1) & 0xF0) || (u.In(2) & 0x30) || (u.In(4) & 0xE0)) return 0;
  uint8_t ier = u.In(1);
  u.Out(1, 0);
  if (u.In(1) != 0) return 0;
  u.Out(1, ier);
  uint8_t scratch = u.In(7);
  u.Out(7, 0xF0);
  if (u.In(7) != 0xF0) return 1;
  u.Out(7, scratch);
  uint8_t old_iir = u.In(2);
  u.Out(2, 0xC1);
  uint8_t new_iir = u.In(2);
  if ((old_iir & 0xC0) != 0xC0) {
    u.Out(2, 0x01);
    u.Out(2, 0x00);
  }
  switch (new_iir >> 6) {
    case 0:
      return 2;
    case 2:
      return 3;
    case 3:
      return 4;
    default:
      return -1;
  }
}

struct ModelCase {
  const char* model;
  int type;
};
void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << c.model;
}

class UartModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(UartModelTest, DetectionTellsTheModelsApart) {
  SerialMachine m({"DOORPC_COM2=pair", std::string("DOORPC_UART=") + GetParam().model});
  InterruptsOff off;
  UartPorts u{0x2F8};
  EXPECT_EQ(DetectType(u), GetParam().type);
  // The FIFO test leaves a FIFO that was off switched off again.
  if (GetParam().type >= 2) {
    EXPECT_EQ(u.In(2) & 0xC0, 0);
  }
  // COM1 has a chip of the same model; COM5 is unwired and has none.
  EXPECT_EQ(DetectType(UartPorts{0x3F8}), GetParam().type);
  EXPECT_EQ(DetectType(UartPorts{0x4220}), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, UartModelTest,
                         ::testing::Values(ModelCase{"none", 0}, ModelCase{"8250", 1},
                                           ModelCase{"16450", 2}, ModelCase{"16550", 3},
                                           ModelCase{"16550A", 4}));

TEST(UartSetup, PortOptionOverridesTheDefaultModelAndPlacesComFive) {
  SerialMachine m(
      {"DOORPC_UART=16450", "DOORPC_COM1=pair,uart=8250", "DOORPC_COM5=pair,base=3220,irq=5"});
  InterruptsOff off;
  EXPECT_EQ(DetectType(UartPorts{0x3F8}), 1);
  EXPECT_EQ(DetectType(UartPorts{0x2F8}), 2);
  EXPECT_EQ(DetectType(UartPorts{0x3220}), 2);
  ASSERT_NE(ComUart(5), nullptr);
  EXPECT_EQ(ComUart(5)->Irq(), 5);
  EXPECT_EQ(DetectType(UartPorts{0x4220}), 0);
}

TEST(UartSetup, DivisorLatchAndLineControl) {
  SerialMachine m({"DOORPC_COM1=pair"});
  UartPorts u{0x3F8};
  u.Out(1, 0x05);
  u.SetDivisor(0x0180, 0x1B);  // 300 baud, 8 bits, even parity
  EXPECT_EQ(u.In(3), 0x1B);
  EXPECT_EQ(u.In(1), 0x05);  // IER is back once DLAB is clear
  u.Out(3, 0x9B);
  EXPECT_EQ(u.In(0), 0x80);
  EXPECT_EQ(u.In(1), 0x01);
  u.Out(3, 0x1B);
  PairPeer& peer = *ComPeer(1);
  EXPECT_EQ(peer.Divisor(), 0x0180u);
  EXPECT_EQ(peer.Lcr(), 0x1B);
}

struct TimingCase {
  uint16_t divisor;
  uint8_t lcr;
  int64_t ns;
};
void PrintTo(const TimingCase& c, std::ostream* os) {
  *os << "divisor " << c.divisor << " LCR " << int(c.lcr);
}

class UartTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(UartTimingTest, CharacterTimeFollowsDivisorAndFormat) {
  SerialMachine m({"DOORPC_COM1=pair"});
  UartPorts{0x3F8}.SetDivisor(GetParam().divisor, GetParam().lcr);
  EXPECT_EQ(ComUart(1)->CharTimeNs(), GetParam().ns);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, UartTimingTest,
    ::testing::Values(TimingCase{1, 0x03, 86'805},           // 115200 8N1: 10 bits
                      TimingCase{12, 0x03, 1'041'666},       // 9600 8N1
                      TimingCase{12, 0x02, 937'500},         // 7N1: 9 bits
                      TimingCase{12, 0x1F, 1'250'000},       // 8E2: 12 bits
                      TimingCase{12, 0x0A, 1'041'666},       // 7O1: 10 bits
                      TimingCase{0, 0x03, 5'688'888'888}));  // divisor 0 counts as 65536

TEST(UartSetup, PacedLineSetsTheChipsSpeedWhateverTheDivisor) {
  SerialMachine m({"DOORPC_COM1=pair,cps=1000"});
  UartPorts u{0x3F8};
  u.SetDivisor(384, 0x03);  // 300 baud would be 30 characters a second
  EXPECT_EQ(ComUart(1)->CharTimeNs(), 1'000'000);
  // 115200 bps would be 11520 a second: the line holds the chip back, so
  // nothing piles up in the line that the program counts as sent.
  u.SetDivisor(1, 0x03);
  EXPECT_EQ(ComUart(1)->CharTimeNs(), 1'000'000);
}

// A driver's interrupt service reaches the chip with the CPU's flag clear,
// and those accesses take a shorter way through it: they must see what the
// same accesses see with the flag set (nothing here raises an IRQ, OUT2 is
// off).
std::vector<int> StatusReads(bool flag_clear) {
  SerialMachine machine({"DOORPC_COM1=pair", "DOORPC_UART=16450"});
  UartPorts u{0x3F8};
  PairPeer& peer = *ComPeer(1);
  // 300 bps, 8N1: the serial timebase also moves with the host's clock, and
  // a character time this long leaves room for a slow build.
  u.SetDivisor(384, 0x03);
  u.Out(4, 0x03);  // DTR, RTS
  const int64_t kChar = 33'333'333;
  std::vector<int> got;
  auto access = [&](const std::function<void()>& fn) {
    std::optional<InterruptsOff> off;
    if (flag_clear) off.emplace();
    fn();
  };
  auto reads = [&](std::initializer_list<int> regs) {
    access([&] {
      for (int reg : regs) got.push_back(u.In(reg));
    });
  };
  reads({5, 5, 2});                 // idle
  access([&] { u.Out(1, 0x02); });  // THRE interrupt enabled: pending at once
  reads({2, 2, 5});
  access([&] { u.Out(0, 'a'); });  // into the shifter at once, the holding register empty
  reads({5, 5, 2, 2});
  access([&] {
    u.Out(0, 'x');  // behind the busy shifter
    u.Out(0, 'y');  // overwrites it: a holding register holds one
  });
  reads({5, 2});
  SerialMachine::Pass(kChar);
  reads({5, 2, 2});
  SerialMachine::Pass(kChar);
  reads({5, 5, 2});
  access([&] {
    u.Out(1, 0);  // the interrupt turned off and on again: raised again
    u.Out(1, 0x02);
  });
  reads({1, 2, 2});
  peer.Send("b");
  SerialMachine::Pass(2 * kChar);
  reads({5, 5, 0, 5});
  peer.Send("cd");  // the second overruns the first
  SerialMachine::Pass(4 * kChar);
  reads({5, 5, 0, 5});
  peer.Send("ef");  // again, the overrun read after the character
  SerialMachine::Pass(4 * kChar);
  reads({0, 2, 5, 5});
  EXPECT_EQ(peer.Take(), "ay");
  return got;
}

TEST(UartStatusReads, WithTheFlagClearTheyReadAsWithItSet) {
  const std::vector<int> expected = {
      0x60, 0x60, 0x01,        // idle
      0x02, 0x01, 0x60,        // THRE raised, then read away
      0x20, 0x20, 0x02, 0x01,  // a character on its way
      0x00, 0x01,              // and one waiting behind it
      0x20, 0x02, 0x01,        // the first sent, the second on its way
      0x60, 0x60, 0x01,        // both sent
      0x02, 0x02, 0x01,        // IER, and THRE raised again
      0x61, 0x61, 'b',  0x60,  // one received
      0x63, 0x61, 'd',  0x60,  // overrun: the second is kept
      'f',  0x01, 0x62, 0x60,  // the overrun stays latched
  };
  EXPECT_EQ(StatusReads(false), expected);
  EXPECT_EQ(StatusReads(true), expected);
}

// The same inside an interrupt handler that a pump round serves as a
// character leaves the shifter: the service's writes behind the busy shifter
// follow the holding register's rules (one character, overwritten), and its
// reads see them.
TEST(UartStatusReads, AServiceWritingBehindTheShifterFollowsTheHoldingRegister) {
  SerialMachine machine({"DOORPC_COM1=pair", "DOORPC_UART=16450"});
  UartPorts u{0x3F8};
  PairPeer& peer = *ComPeer(1);
  u.SetDivisor(384, 0x03);  // 300 bps, as above
  u.Out(4, 0x0B);           // DTR, RTS, OUT2
  const int64_t kChar = 33'333'333;
  std::vector<int> seen;
  SetVector(0x0C, RegisterRomHandler([&](Registers&) {
              seen.push_back(u.In(2));
              u.Out(0, 'x');
              u.Out(0, 'y');
              seen.push_back(u.In(5));
              u.Out(1, 0);  // no more interrupts
              seen.push_back(u.In(1));
              seen.push_back(u.In(2));
              PortOut(0x20, 0x20);
            }));
  PortOut(0x21, PortIn(0x21) & ~0x10);
  {
    InterruptsOff off;
    u.Out(0, 'a');
    u.Out(0, 'b');
    u.Out(1, 0x02);  // THRE: raised once 'a' is out and 'b' in the shifter
  }
  SerialMachine::Pass(kChar);
  EXPECT_EQ(seen, (std::vector<int>{0x02, 0x00, 0x00, 0x01}));
  SerialMachine::Pass(3 * kChar);
  EXPECT_EQ(peer.Take(), "aby");
}

}  // namespace
}  // namespace pc
