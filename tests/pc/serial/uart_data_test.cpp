#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pc/core/cpu.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"
#include "pc/serial/uart.h"
#include "tests/pc/serial/serial_machine.h"

namespace pc {
namespace {

using testing::SerialMachine;
using testing::UartPorts;

constexpr uint16_t kCom1 = 0x3F8;
// 6.25 baud 8N1: a character takes 1.6 s of the serial timebase, far longer
// than the host takes for a whole test, so the host's own time (which the
// timebase also follows) never moves a character.
constexpr uint16_t kSlowDivisor = 18432;
constexpr int64_t kCt = 1'600'000'000;

class UartDataTest : public ::testing::Test {
 protected:
  explicit UartDataTest(const char* model = "16550A")
      : machine_({"DOORPC_COM1=pair", std::string("DOORPC_UART=") + model}) {
    u.SetDivisor(kSlowDivisor, 0x03);
    u.Out(4, 0x03);  // DTR and RTS
  }
  // Runs pump rounds `n` character times apart.
  void Chars(int n) {
    for (int i = 0; i < n; ++i) SerialMachine::Pass(kCt);
  }
  SerialMachine machine_;
  UartPorts u{kCom1};
  PairPeer& peer = *ComPeer(1);
};

// A small interrupt service in the manner of a driver: every cause served
// in one pass, received data drained, the next characters sent on THRE.
struct Service {
  UartPorts u{kCom1};
  std::string to_send;
  std::string received;
  int thre = 0, rx = 0, line = 0, modem = 0;
  size_t burst = 1;  // characters written per THRE interrupt

  void Install() {
    SetVector(0x0C, RegisterRomHandler([this](Registers&) { Run(); }));
    PortOut(0x21, PortIn(0x21) & ~0x10);
    u.Out(4, 0x0B);
  }
  void Run() {
    for (uint8_t iir = u.In(2); !(iir & 1); iir = u.In(2)) {
      switch (iir & 0x0E) {
        case 0x06:
          ++line;
          u.In(5);
          break;
        case 0x04:
        case 0x0C:
          ++rx;
          while (u.In(5) & 0x01) received += char(u.In(0));
          break;
        case 0x02:
          ++thre;
          if (to_send.empty()) {
            u.Out(1, u.In(1) & ~0x02);
          } else {
            for (size_t i = 0; i < burst && !to_send.empty(); ++i) {
              u.Out(0, uint8_t(to_send[0]));
              to_send.erase(0, 1);
            }
          }
          break;
        default:
          ++modem;
          u.In(6);
          break;
      }
    }
    PortOut(0x20, 0x20);
  }
};

TEST_F(UartDataTest, ThreInterruptChainSendsOneCharacterTimeApart) {
  Service s;
  s.Install();
  s.to_send = "HELLO, CALLER";
  const std::string sent = s.to_send;
  u.Out(1, 0x02);  // THRE interrupt: raised at once, the chain starts
  for (size_t k = 1; k <= sent.size(); ++k) {
    Chars(1);
    ASSERT_EQ(peer.Available(), k) << "after " << k << " character times";
  }
  EXPECT_EQ(peer.Take(), sent);
  Chars(2);
  EXPECT_EQ(u.In(5) & 0x60, 0x60);  // THRE and TEMT: all gone
  EXPECT_EQ(u.In(1) & 0x02, 0);     // the service turned its interrupt off
}

TEST_F(UartDataTest, IdleTransmitterSavesUpNoTime) {
  u.Out(0, 'a');
  Chars(2);
  ASSERT_EQ(peer.Take(), "a");
  // Time passes with nobody looking at the chip; a character written then
  // still takes a whole character time from the write.
  MachineClock().Advance(10 * kCt);
  u.Out(0, 'b');
  SerialMachine::Pass(kCt / 2);
  EXPECT_EQ(peer.Available(), 0u);
  SerialMachine::Pass(kCt / 2);
  EXPECT_EQ(peer.Take(), "b");
}

TEST_F(UartDataTest, TransmitFifoDrainsAtLineSpeed) {
  u.Out(2, 0x07);  // FIFO on, both cleared
  Service s;
  s.burst = 16;
  s.Install();
  for (int i = 0; i < 40; ++i) s.to_send += char('a' + i % 26);
  const std::string sent = s.to_send;
  u.Out(1, 0x02);
  EXPECT_EQ(u.In(5) & 0x60, 0);  // holding FIFO full, shifter busy
  Chars(5);
  EXPECT_EQ(peer.Available(), 5u);
  Chars(40);
  EXPECT_EQ(peer.Take(), sent);
  // One interrupt per emptied FIFO, not one per character.
  EXPECT_GE(s.thre, 3);
  EXPECT_LE(s.thre, 5);
}

TEST_F(UartDataTest, OneCharacterPerInterruptKeepsTheLineBusyAcrossCoarseRounds) {
  u.Out(2, 0x81);
  Service s;  // one character per THRE interrupt, as a ring-fed driver sends
  s.Install();
  s.to_send = std::string(100, '#');
  u.Out(1, 0x02);
  SerialMachine::Pass(50 * kCt);
  EXPECT_EQ(peer.Available(), 50u);
  SerialMachine::Pass(50 * kCt);
  EXPECT_EQ(peer.Take(), std::string(100, '#'));
}

struct TriggerCase {
  uint8_t fcr;
  int level;
};
void PrintTo(const TriggerCase& c, std::ostream* os) {
  *os << "trigger " << c.level;
}

class UartTriggerTest : public UartDataTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(UartTriggerTest, ReceiveFifoInterruptsAtTriggerOrAfterTimeout) {
  const int level = GetParam().level;
  u.Out(2, GetParam().fcr);
  u.Out(1, 0x01);
  {
    InterruptsOff off;  // look at IIR by hand
    peer.Send(std::string(size_t(level - 1), 'x'));
    Chars(level - 1);
    EXPECT_EQ(u.In(2), 0xC1) << "below the trigger level";
    Chars(4);
    EXPECT_EQ(u.In(2), 0xCC) << "four character times without traffic";
    EXPECT_EQ(u.In(0), 'x');  // a read restarts the timeout
    EXPECT_EQ(u.In(2), 0xC1);
    peer.Send("yz");
    Chars(2);
    EXPECT_EQ(u.In(2), 0xC4) << "trigger level reached";
    std::string got;
    while (u.In(5) & 0x01) got += char(u.In(0));
    EXPECT_EQ(got, std::string(size_t(level - 2), 'x') + "yz");
    EXPECT_EQ(u.In(2), 0xC1);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, UartTriggerTest,
                         ::testing::Values(TriggerCase{0x41, 4}, TriggerCase{0x81, 8},
                                           TriggerCase{0xC1, 14}));

class UartKeepUpTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UartKeepUpTest, ServiceThatKeepsUpLosesNothing) {
  SerialMachine m({"DOORPC_COM1=pair", std::string("DOORPC_UART=") + GetParam()});
  UartPorts u{kCom1};
  u.SetDivisor(kSlowDivisor, 0x03);
  u.Out(2, 0x81);
  PairPeer& peer = *ComPeer(1);
  Service s;
  s.Install();
  u.Out(1, 0x01);
  std::string text;
  for (int i = 0; i < 300; ++i) text += char(' ' + i % 90);
  peer.Send(text);
  // Pump rounds far apart (ten characters) lose nothing: the service runs
  // at each character as the CPU would have run it.
  for (int i = 0; i < 60 && s.received.size() < text.size(); ++i) SerialMachine::Pass(10 * kCt);
  EXPECT_EQ(s.received, text);
  EXPECT_EQ(ComUart(1)->Overruns(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, UartKeepUpTest, ::testing::Values("16450", "16550A"));

struct OverrunCase {
  const char* model;
  uint8_t fcr;
  int sent;
  std::string kept;
};
void PrintTo(const OverrunCase& c, std::ostream* os) {
  *os << c.model;
}

class UartOverrunTest : public ::testing::TestWithParam<OverrunCase> {};

TEST_P(UartOverrunTest, FullReceiverLosesCharacters) {
  SerialMachine m({"DOORPC_COM1=pair", std::string("DOORPC_UART=") + GetParam().model});
  UartPorts u{kCom1};
  u.SetDivisor(kSlowDivisor, 0x03);
  u.Out(4, 0x03);
  u.Out(2, GetParam().fcr);
  std::string text;
  for (int i = 0; i < GetParam().sent; ++i) text += char('A' + i);
  ComPeer(1)->Send(text);
  for (int i = 0; i <= GetParam().sent + 1; ++i) SerialMachine::Pass(kCt);
  size_t kept = GetParam().kept.size();
  EXPECT_EQ(ComUart(1)->Overruns(), uint64_t(GetParam().sent) - kept);
  EXPECT_EQ(u.In(5) & 0x03, 0x03);  // OE and data ready
  EXPECT_EQ(u.In(5) & 0x02, 0);     // OE is cleared by the read
  std::string got;
  while (u.In(5) & 0x01) got += char(u.In(0));
  EXPECT_EQ(got, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Models, UartOverrunTest,
    ::testing::Values(OverrunCase{"16450", 0x00, 3, "C"},  // the holding register is overwritten
                      OverrunCase{"16550", 0x01, 3, "C"},  // its FIFO does not work
                      OverrunCase{"16550A", 0x01, 20, "ABCDEFGHIJKLMNOP"}));

TEST_F(UartDataTest, InterruptPrioritiesAndWhatClearsThem) {
  InterruptsOff off;
  u.In(6);
  peer.SendWithErrors('p', RxChar::kParityError);
  Chars(2);
  peer.SetCts(false);
  Chars(1);
  u.Out(1, 0x0F);  // all four causes now pending
  EXPECT_EQ(u.In(2), 0x06);
  EXPECT_EQ(u.In(5) & 0x05, 0x05);  // PE and DR
  EXPECT_EQ(u.In(2), 0x04);
  EXPECT_EQ(u.In(0), 'p');
  EXPECT_EQ(u.In(2), 0x02);
  EXPECT_EQ(u.In(2), 0x00);         // reading IIR took the THRE cause away
  EXPECT_EQ(u.In(6) & 0x11, 0x01);  // DCTS, CTS low
  EXPECT_EQ(u.In(2), 0x01);
  u.Out(0, 'k');  // THRE comes back once the character moves on
  EXPECT_EQ(u.In(2), 0x02);
}

TEST_F(UartDataTest, FramingErrorAndBreakFromTheLine) {
  InterruptsOff off;
  u.Out(2, 0x01);
  peer.SendWithErrors('f', RxChar::kFramingError);
  peer.SendWithErrors(0, RxChar::kBreak | RxChar::kFramingError);
  Chars(3);
  EXPECT_EQ(u.In(5), 0x80 | 0x60 | 0x08 | 0x01);  // FIFO error, THRE, TEMT, FE, DR
  EXPECT_EQ(u.In(0), 'f');
  EXPECT_EQ(u.In(5) & 0x18, 0x18);  // the break is on top now
  EXPECT_EQ(u.In(0), 0);
  EXPECT_EQ(u.In(5), 0x60);
}

struct MsrCase {
  const char* event;
  uint8_t deltas;
  uint8_t lines;
};
void PrintTo(const MsrCase& c, std::ostream* os) {
  *os << c.event;
}

class UartMsrTest : public UartDataTest, public ::testing::WithParamInterface<MsrCase> {};

TEST_P(UartMsrTest, DeltaBitsFollowTheFarEnd) {
  std::string e = GetParam().event;
  if (e == "ring off") {
    peer.SetRing(true);
    Chars(1);
  }
  if (e == "carrier on") {
    peer.SetCarrier(false);
    Chars(1);
  }
  u.In(6);
  if (e == "carrier off") peer.SetCarrier(false);
  if (e == "carrier on") peer.SetCarrier(true);
  if (e == "ring on") peer.SetRing(true);
  if (e == "ring off") peer.SetRing(false);
  if (e == "cts off") peer.SetCts(false);
  Chars(1);
  EXPECT_EQ(u.In(6), GetParam().deltas | GetParam().lines);
  EXPECT_EQ(u.In(6), GetParam().lines) << "a read clears the deltas";
}

INSTANTIATE_TEST_SUITE_P(
    Events, UartMsrTest,
    ::testing::Values(MsrCase{"carrier off", 0x0B, 0x00}, MsrCase{"carrier on", 0x0B, 0xB0},
                      MsrCase{"ring on", 0x00, 0xF0},  // only the trailing edge counts
                      MsrCase{"ring off", 0x04, 0xB0}, MsrCase{"cts off", 0x01, 0xA0}));

TEST_F(UartDataTest, Out2GatesTheIrqLine) {
  InterruptsOff off;
  PortOut(0x21, 0xE8);
  auto irr4 = [] { return (PortIn(0x20) & 0x10) != 0; };
  u.Out(1, 0x02);  // THRE pending
  EXPECT_FALSE(irr4());
  u.Out(4, 0x0B);
  EXPECT_TRUE(irr4());
  u.Out(4, 0x03);
  EXPECT_FALSE(irr4());
  u.Out(4, 0x1B);  // loopback keeps the line down even with OUT2
  EXPECT_FALSE(irr4());
}

TEST_F(UartDataTest, LoopbackFeedsTheChipItself) {
  InterruptsOff off;
  struct Case {
    uint8_t mcr;
    uint8_t msr_lines;
  };
  for (Case c :
       {Case{0x11, 0x20}, Case{0x12, 0x10}, Case{0x14, 0x40}, Case{0x18, 0x80}, Case{0x1F, 0xF0}}) {
    u.Out(4, c.mcr);
    EXPECT_EQ(u.In(6) & 0xF0, c.msr_lines) << "MCR " << int(c.mcr);
  }
  EXPECT_TRUE(peer.Dtr());  // the wire kept its levels
  u.Out(0, 'Q');
  Chars(1);
  EXPECT_EQ(u.In(5) & 0x01, 0x01);
  EXPECT_EQ(u.In(0), 'Q');
  u.Out(3, 0x43);  // break, looped back
  u.Out(3, 0x03);
  EXPECT_EQ(u.In(5) & 0x19, 0x19);
  EXPECT_EQ(u.In(0), 0);
  Chars(2);
  EXPECT_EQ(peer.Available(), 0u);
}

TEST_F(UartDataTest, FarEndHoldsItsCharactersWhileRtsIsLow) {
  u.Out(4, 0x01);
  peer.Send("held");
  Chars(6);
  EXPECT_EQ(u.In(5) & 0x01, 0);
  u.Out(4, 0x03);
  Chars(1);
  EXPECT_EQ(u.In(0), 'h');
}

// While a host program has the machine nothing serves its chips. A receiver
// with its interrupts off got what came meanwhile and overran, whatever the
// length: the FIFO keeps its first 16 and nothing more follows later. One
// whose service is on takes all of it at the line's pace afterwards.
TEST_F(UartDataTest, InputWhileTheMachineStoodStill) {
  const std::string typed = "typed while the machine stood still: lost";
  u.Out(2, 0x07);  // FIFO on, emptied
  int64_t since = SerialNowNs();
  peer.Send(typed);
  MachineClock().Advance(int64_t(typed.size() + 10) * kCt);
  SerialStoodStill(since);
  EXPECT_EQ(u.In(5) & 0x03, 0x03) << "data, and the overrun";
  std::string got;
  while (u.In(5) & 0x01) got += char(u.In(0));
  EXPECT_EQ(got, typed.substr(0, 16));
  EXPECT_EQ(ComUart(1)->Overruns(), typed.size() - 16);
  Chars(int(typed.size()));
  EXPECT_EQ(u.In(5) & 0x01, 0) << "nothing left to trickle in";

  Service service;
  service.Install();
  u.Out(1, 0x01);
  since = SerialNowNs();
  peer.Send(typed);
  MachineClock().Advance(int64_t(typed.size() + 10) * kCt);
  SerialStoodStill(since);
  Chars(int(typed.size()) + 1);
  EXPECT_EQ(service.received, typed);
  EXPECT_EQ(ComUart(1)->Overruns(), typed.size() - 16);
}

// The controllers take edges: a cause still pending when a service returns
// raises no new interrupt until the IRQ line falls and rises again, which is
// what rewriting IER after the EOI does.
TEST_F(UartDataTest, PendingCauseNeedsAnIerKickForANewInterrupt) {
  int calls = 0;
  bool kick = false;
  SetVector(0x0C, RegisterRomHandler([&](Registers&) {
              ++calls;
              uint8_t iir = u.In(2);  // one cause per call
              if ((iir & 0x0E) == 0x04) u.In(0);
              if ((iir & 0x0E) == 0x00) u.In(6);
              PortOut(0x20, 0x20);
              if (kick) {
                uint8_t ier = u.In(1);
                u.Out(1, 0);
                u.Out(1, ier);
              }
            }));
  PortOut(0x21, PortIn(0x21) & ~0x10);
  u.Out(4, 0x0B);
  u.Out(1, 0x09);  // received data and modem status
  auto two_causes = [&](const char* ch, bool cts) {
    InterruptsOff off;
    peer.Send(ch);
    Chars(1);
    peer.SetCts(cts);
    Chars(1);
  };
  two_causes("r", false);
  Chars(1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(u.In(2), 0x00) << "the modem status cause is still there";
  u.In(6);
  kick = true;
  two_causes("s", true);
  Chars(1);
  EXPECT_EQ(calls, 3) << "the kick brought the second cause in";
  EXPECT_EQ(u.In(2), 0x01);
}

TEST_F(UartDataTest, TakenLineLeavesTheChipUnwired) {
  InterruptsOff off;
  u.In(6);
  SerialLine* line = TakeComLine(1);
  ASSERT_EQ(line, ComLine(1));
  EXPECT_EQ(u.In(6), 0x0B);  // carrier, DSR and CTS gone from the chip's view
  peer.Send("fossil");
  Chars(8);
  EXPECT_EQ(u.In(5) & 0x01, 0);
  EXPECT_EQ(line->InputCount(), 6u);
  u.Out(0, 'x');
  Chars(2);
  EXPECT_EQ(peer.Available(), 0u);
  u.Out(4, 0x00);
  EXPECT_TRUE(peer.Dtr()) << "the chip drives nothing while unwired";
  EXPECT_EQ(peer.HangUps(), 0);
  u.Out(4, 0x03);
  ReturnComLine(1);
  EXPECT_EQ(u.In(6), 0xBB);
  Chars(1);
  EXPECT_EQ(u.In(0), 'f');
}

TEST_F(UartDataTest, DataBitsMaskWhatMoves) {
  u.SetDivisor(kSlowDivisor, 0x02);  // 7 bits
  u.Out(0, 0xC1);
  peer.Send("\xE2");
  Chars(3);
  EXPECT_EQ(peer.Take(), "\x41");
  EXPECT_EQ(u.In(0), 0x62);
}

}  // namespace
}  // namespace pc
