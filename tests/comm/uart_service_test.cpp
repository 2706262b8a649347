// The UART interrupt service, the rings and both flow controls, with the
// machine's chip and a scripted far end on the in-process line.
#include <gtest/gtest.h>

#include <string>

#include "comm/com_port.h"
#include "comm/uart_driver.h"
#include "comm_machine.h"
#include "pc/core/cpu.h"
#include "pc/core/io_bus.h"
#include "pc/core/pump.h"
#include "pc/serial/serial_line.h"

namespace kit {
namespace {
using testing::CommMachine;

constexpr int64_t kMs = 1'000'000;
constexpr int32_t kTestBaud = 2400;
constexpr int64_t kCharNs = 4'166'667;  // 10 bits at 2400 baud

// Lets n characters' time (and a little more) pass.
void Chars(int n) {
  CommMachine::Pass(int64_t(n + 2) * kCharNs, kMs);
}

struct ServiceTest : ::testing::Test {
  // The line's time runs on with the host's clock as well as the hand-driven
  // one. A slow rate and the FIFO (trigger 1: still an interrupt a
  // character) leave the service room for a host that stalls between pump
  // rounds under load.
  void Open(std::vector<std::string> env, uint16_t rx, uint16_t tx, int32_t baud = kTestBaud) {
    machine = std::make_unique<CommMachine>(std::move(env));
    PortDriver.OpenPortWithLine(p, 0, baud, 0, 8, 1, rx, tx, 0x77);
    ASSERT_EQ(CommStatus, 0);
    ASSERT_NE(p, nullptr);
    if (UartType(p->IoBase, false) == kUart16550A) FifoControl(p->IoBase, true, 1);
  }
  void Open(uint16_t rx, uint16_t tx, int32_t baud = kTestBaud) {
    Open({"DOORPC_COM1=pair"}, rx, tx, baud);
  }
  pc::PairPeer& Peer() { return CommMachine::Peer(); }
  std::string ReadAll() {
    std::string s;
    uint8_t c;
    while (p->RxCount) {
      PortDriver.ReadChar(p, c);
      s += char(c);
    }
    return s;
  }
  void Write(std::string_view s) {
    for (char c : s) PortDriver.WriteChar(p, uint8_t(c));
  }
  std::unique_ptr<CommMachine> machine;
  ComPort* p = nullptr;
};

std::string Numbered(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char('A' + i % 26);
  return s;
}

TEST_F(ServiceTest, TransmitChainSendsEverythingInOrderThenGoesIdle) {
  Open(100, 100);
  PortDriver.WriteChar(p, 'a');  // an idle port sends at once
  EXPECT_EQ(p->TxCount, 0);
  std::string text = Numbered(60);
  Write(text);
  EXPECT_GT(p->TxCount, 50);
  EXPECT_TRUE(p->TxIntOn);  // each holding-register-empty interrupt sends the next
  EXPECT_FALSE(p->TxIdle);
  EXPECT_EQ(pc::PortIn(0x3F9), 0x0F);
  Chars(61);
  EXPECT_EQ(Peer().Take(), "a" + text);
  EXPECT_EQ(p->TxCount, 0);
  EXPECT_TRUE(p->TxIdle);
  EXPECT_FALSE(p->TxIntOn);
  EXPECT_EQ(pc::PortIn(0x3F9), 0x0D);
  // The chain starts again from idle.
  Write("zz");
  Chars(2);
  EXPECT_EQ(Peer().Take(), "zz");
}

TEST_F(ServiceTest, FullOutputRingRefusesTheCharacter) {
  Open({"DOORPC_COM1=pair"}, 100, 10);
  PortDriver.ConfigHardwareFlow(p, true, 0, 0, kObeyCts);
  Peer().SetCts(false);
  Chars(1);
  Write(Numbered(10));
  EXPECT_FALSE(PortDriver.OutputRoom(p));
  PortDriver.WriteChar(p, '!');
  EXPECT_EQ(CommStatus, 12921);
  Peer().SetCts(true);
  Chars(10);
  EXPECT_EQ(Peer().Take(), Numbered(10));
}

TEST_F(ServiceTest, FullInputRingCountsLostCharactersAndReportsThemOnce) {
  Open(10, 100);
  Peer().Send("ABCDEFGHIJKL");
  Chars(12);
  EXPECT_EQ(p->RxCount, 10);
  EXPECT_EQ(p->RxLost, 2);
  uint8_t c = 0;
  PortDriver.ReadChar(p, c);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(CommStatus, 12921);
  EXPECT_EQ(p->RxLost, 0);
  PortDriver.ReadChar(p, c);
  EXPECT_EQ(c, 'B');
  EXPECT_EQ(CommStatus, 0);
  // Two more wrap round the end of the ring; peeking sees across the wrap.
  Peer().Send("XY");
  Chars(2);
  ASSERT_EQ(p->RxCount, 10);
  PortDriver.PeekCharAt(p, c, 10);
  EXPECT_EQ(c, 'Y');
  PortDriver.PeekCharAt(p, c, 9);
  EXPECT_EQ(c, 'X');
  PortDriver.PeekCharAt(p, c, 1);
  EXPECT_EQ(c, 'C');
  PortDriver.PeekCharAt(p, c, 11);
  EXPECT_EQ(c, 255);
  EXPECT_EQ(CommStatus, kErrEmpty);
  EXPECT_EQ(ReadAll(), "CDEFGHIJXY");
  PortDriver.ReadChar(p, c);
  EXPECT_EQ(c, 255);
  EXPECT_EQ(CommStatus, kErrEmpty);
}

struct ErrorCase {
  uint8_t errors;
  uint16_t status;
};

class LineErrorTest : public ServiceTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(LineErrorTest, ReportedOnceWithTheCharacter) {
  Open(100, 100);
  Peer().Send("a");
  Peer().SendWithErrors('b', GetParam().errors);
  Peer().Send("c");
  Chars(3);
  uint8_t c = 0;
  PortDriver.ReadChar(p, c);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(CommStatus, GetParam().status);  // the error is ahead of the character in the ring
  PortDriver.ReadChar(p, c);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(CommStatus, 0);
  PortDriver.ReadChar(p, c);
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(CommStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LineErrorTest,
    ::testing::Values(ErrorCase{pc::RxChar::kParityError, 12902},
                      ErrorCase{pc::RxChar::kFramingError, 12903},
                      ErrorCase{pc::RxChar::kParityError | pc::RxChar::kFramingError, 12902}));

TEST_F(ServiceTest, OverrunWhileInterruptsAreOffIsReported) {
  Open({"DOORPC_COM1=pair", "DOORPC_UART=16450"}, 100, 100, 115200);
  Peer().Send("123");
  {
    pc::InterruptsOff off;  // three characters into a one-character receiver
    CommMachine::Pass(2 * kMs);
  }
  CommMachine::Pass(1 * kMs);
  uint8_t c = 0;
  PortDriver.ReadChar(p, c);
  EXPECT_EQ(CommStatus, 12901);
  EXPECT_EQ(p->LineStatus & (kLsrOverrun | kLsrParity | kLsrFraming), 0);
  PortDriver.ReadChar(p, c);
  EXPECT_EQ(CommStatus, kErrEmpty);
}

TEST_F(ServiceTest, BreakIsSeen) {
  Open(100, 100);
  Peer().SendWithErrors(0, pc::RxChar::kBreak);
  Chars(1);
  EXPECT_TRUE(p->BreakSeen);
}

TEST_F(ServiceTest, OneInterruptDrainsTheFifo) {
  Open(100, 100);
  FifoControl(0x3F8, true, 14);
  int interrupts = 0;
  pc::FarPtr entry = pc::GetVector(0x0C);
  pc::SetVector(0x0C, pc::RegisterRomHandler([&](pc::Registers& r) {
                  ++interrupts;
                  pc::CallFar(entry, r);
                }));
  Peer().Send(Numbered(14));
  {
    pc::InterruptsOff off;
    Chars(14);
  }
  EXPECT_EQ(interrupts, 1);
  EXPECT_EQ(p->RxCount, 14);
  EXPECT_EQ(ReadAll(), Numbered(14));
  // Without the FIFO every character is an interrupt of its own.
  FifoControl(0x3F8, false, 0);
  PortDriver.SetLineParams(p, 300, 0, 8, 1);  // 33 ms apart: each served before the next
  interrupts = 0;
  Peer().Send("xyz");
  CommMachine::Pass(150 * kMs, kMs);
  EXPECT_EQ(interrupts, 3);
  EXPECT_EQ(ReadAll(), "xyz");
}

// Line status, received data, transmitter empty and modem status all
// pending at once: one interrupt serves them in the chip's priority order.
TEST_F(ServiceTest, OneInterruptServesEveryPendingCause) {
  Open(100, 100);
  PortDriver.ConfigHardwareFlow(p, true, 0, 0, kObeyCts);
  int interrupts = 0;
  pc::FarPtr entry = pc::GetVector(0x0C);
  pc::SetVector(0x0C, pc::RegisterRomHandler([&](pc::Registers& r) {
                  ++interrupts;
                  pc::CallFar(entry, r);
                }));
  {
    pc::InterruptsOff off;
    Write("xy");  // x goes to the chip at once, y waits in the ring
    Peer().SendWithErrors('e', pc::RxChar::kParityError);
    Peer().SetCts(false);
    Chars(2);
    EXPECT_EQ(interrupts, 0);
  }
  EXPECT_EQ(interrupts, 1);
  EXPECT_TRUE(p->LineStatus & kLsrParity);
  EXPECT_EQ(p->RxCount, 1);
  // The transmitter was served before the modem status: y left while the
  // image still showed CTS up; the change is in the image now.
  EXPECT_EQ(p->TxCount, 0);
  EXPECT_EQ(p->ModemStatus & (kMsrCts | 0x01), 0x01);
  EXPECT_FALSE(p->TxIntOn);
  Chars(2);
  EXPECT_EQ(Peer().Take(), "xy");
  uint8_t c = 0;
  PortDriver.ReadChar(p, c);
  EXPECT_EQ(c, 'e');
  EXPECT_EQ(CommStatus, 12902);
  // Output now waits for CTS.
  Write("z");
  Chars(1);
  EXPECT_EQ(Peer().Take(), "");
  EXPECT_EQ(PortDriver.HardwareFlowState(p), kFlowOutputHeld);
}

TEST_F(ServiceTest, ModemLineFlowHoldsThePeerAtTheThresholds) {
  Open(5000, 100);
  HardwareFlowOn(p, 4000, 500, 0x0A);
  ASSERT_EQ(CommStatus, 0);
  Peer().Send(std::string(4000, 'a'));
  Chars(4000);
  ASSERT_EQ(p->RxCount, 4000);
  EXPECT_TRUE(Peer().Rts());
  EXPECT_EQ(PortDriver.HardwareFlowState(p), kFlowIdle);
  // The test comes before the store: the 4001st character drops RTS.
  Peer().Send("b");
  Chars(1);
  EXPECT_EQ(p->RxCount, 4001);
  EXPECT_FALSE(Peer().Rts());
  EXPECT_EQ(PortDriver.HardwareFlowState(p), kFlowPeerHeld);
  // While held the caller's characters wait on its side.
  Peer().Send("cd");
  Chars(2);
  EXPECT_EQ(p->RxCount, 4001);
  uint8_t c;
  while (p->RxCount > 500) PortDriver.ReadChar(p, c);
  EXPECT_FALSE(Peer().Rts());
  PortDriver.ReadChar(p, c);  // leaves 499
  EXPECT_TRUE(Peer().Rts());
  EXPECT_EQ(PortDriver.HardwareFlowState(p), kFlowIdle);
  Chars(2);
  EXPECT_EQ(p->RxCount, 501);
  std::string rest = ReadAll();
  EXPECT_EQ(rest.substr(rest.size() - 3), "bcd");
}

TEST_F(ServiceTest, CtsLowHoldsOutputUntilItRises) {
  Open(5000, 100);
  HardwareFlowOn(p, 4000, 500, 0x0A);
  Peer().SetCts(false);
  Chars(1);
  PortDriver.WriteChar(p, 'q');
  Chars(1);
  EXPECT_EQ(Peer().Take(), "");
  EXPECT_EQ(p->TxCount, 1);
  EXPECT_EQ(PortDriver.HardwareFlowState(p), kFlowOutputHeld);
  Peer().SetCts(true);
  Chars(1);
  EXPECT_EQ(Peer().Take(), "q");
  EXPECT_EQ(PortDriver.HardwareFlowState(p), kFlowIdle);
}

TEST_F(ServiceTest, PeerXoffStopsOutputAndXonRestartsIt) {
  Open(100, 200);
  PortDriver.ConfigSoftwareFlow(p, true, 0, 0, kObeyXoff);
  ASSERT_EQ(CommStatus, 0);
  std::string text = Numbered(150);
  Write(text);
  Chars(3);
  Peer().Send("\x13");
  Chars(2);
  std::string before = Peer().Take();
  EXPECT_GT(before.size(), 0u);
  EXPECT_LT(before.size(), text.size());
  Chars(5);
  EXPECT_EQ(Peer().Take(), "");
  EXPECT_EQ(PortDriver.SoftwareFlowState(p), kFlowOutputHeld);
  Peer().Send("\x11");
  Chars(150);
  EXPECT_EQ(before + Peer().Take(), text);
  EXPECT_EQ(p->RxCount, 0);  // neither flow character entered the input
  EXPECT_EQ(PortDriver.SoftwareFlowState(p), kFlowIdle);
}

TEST_F(ServiceTest, ForceResumeReleasesAnXoffHold) {
  Open(100, 100);
  PortDriver.ConfigSoftwareFlow(p, true, 0, 0, kObeyXoff);
  Peer().Send("\x13");
  Chars(1);
  Write("held");
  Chars(2);
  EXPECT_EQ(Peer().Take(), "");
  PortDriver.SetFlowChars(p, 'Q', 'Q', true);  // equal characters: kept as they were
  EXPECT_EQ(p->XonChar, 0x11);
  EXPECT_EQ(p->XoffChar, 0x13);
  Chars(4);
  EXPECT_EQ(Peer().Take(), "held");
  PortDriver.SetFlowChars(p, 'g', 's', false);
  Peer().Send("s");
  Chars(1);
  Write("x");
  Chars(1);
  EXPECT_EQ(Peer().Take(), "");
  Peer().Send("g");
  Chars(1);
  EXPECT_EQ(Peer().Take(), "x");
}

TEST_F(ServiceTest, OurXoffWhenInputFillsAndXonWhenItDrains) {
  Open(100, 100);
  PortDriver.ConfigSoftwareFlow(p, true, 20, 10, kSendXoff);
  ASSERT_EQ(CommStatus, 0);
  Peer().Send(Numbered(20));
  Chars(20);
  EXPECT_EQ(Peer().Take(), "");
  Peer().Send("!");
  Chars(2);
  EXPECT_EQ(Peer().Take(), "\x13");
  EXPECT_EQ(PortDriver.SoftwareFlowState(p), kFlowPeerHeld);
  uint8_t c;
  while (p->RxCount > 10) PortDriver.ReadChar(p, c);
  Chars(1);
  EXPECT_EQ(Peer().Take(), "");
  PortDriver.ReadChar(p, c);
  Chars(1);
  EXPECT_EQ(Peer().Take(), "\x11");
  EXPECT_EQ(PortDriver.SoftwareFlowState(p), kFlowIdle);
}

TEST_F(ServiceTest, InputPurgeLetsTheHeldPeerGo) {
  Open(100, 100);
  PortDriver.ConfigHardwareFlow(p, true, 20, 10, kHoldWithRts);
  PortDriver.ConfigSoftwareFlow(p, true, 20, 10, kSendXoff);
  Peer().Send(Numbered(21));
  Chars(21);
  EXPECT_FALSE(Peer().Rts());
  EXPECT_EQ(Peer().Take(), "\x13");
  PurgeInput(p);
  EXPECT_EQ(p->RxCount, 0);
  EXPECT_TRUE(Peer().Rts());
  EXPECT_EQ(PortDriver.HardwareFlowState(p), kFlowIdle);
  EXPECT_EQ(PortDriver.SoftwareFlowState(p), kFlowIdle);
  Chars(1);
  EXPECT_EQ(Peer().Take(), "\x11");
}

TEST_F(ServiceTest, TurningFlowControlOffLetsEveryHoldGo) {
  Open(100, 100);
  PortDriver.ConfigHardwareFlow(p, true, 20, 10, kHoldWithRts | kObeyCts);
  PortDriver.ConfigSoftwareFlow(p, true, 20, 10, kSendXoff);
  Peer().Send(Numbered(21));
  Chars(21);
  ASSERT_FALSE(Peer().Rts());
  ASSERT_EQ(Peer().Take(), "\x13");
  Peer().SetCts(false);
  Chars(1);
  Write("out");
  Chars(1);
  ASSERT_EQ(Peer().Take(), "");
  PortDriver.ConfigHardwareFlow(p, false, 0, 0, 0);
  EXPECT_TRUE(Peer().Rts());
  EXPECT_EQ(PortDriver.HardwareFlowState(p), kFlowOff);
  PortDriver.ConfigSoftwareFlow(p, false, 0, 0, 0);
  EXPECT_EQ(PortDriver.SoftwareFlowState(p), kFlowOff);
  Chars(4);
  // The XON goes straight to the chip, ahead of what waits in the ring.
  std::string got = Peer().Take();
  ASSERT_EQ(got.size(), 4u);
  size_t xon = got.find('\x11');
  ASSERT_NE(xon, std::string::npos);
  EXPECT_EQ(got.erase(xon, 1), "out");
}

TEST_F(ServiceTest, FlowSettingsOutOfRangeAreRefused) {
  Open(100, 100);
  struct Case {
    uint16_t stop, resume, lines;
    uint16_t status;
  };
  for (Case c :
       {Case{20, 10, 0, 18904}, Case{9, 9, kHoldWithRts, 18901}, Case{101, 10, kHoldWithDtr, 18901},
        Case{20, 21, kHoldWithRts, 18901}, Case{20, 9, kHoldWithRts, 18901},
        Case{0, 0, kObeyCts, 0}, Case{100, 10, kHoldWithRts, 0}}) {
    PortDriver.ConfigHardwareFlow(p, true, c.stop, c.resume, c.lines);
    EXPECT_EQ(CommStatus, c.status) << c.stop << "/" << c.resume << "/" << c.lines;
  }
  PortDriver.ConfigSoftwareFlow(p, true, 101, 10, kSendXoff);
  EXPECT_EQ(CommStatus, 18901);
  PortDriver.ConfigSoftwareFlow(p, true, 0, 0, kObeyXoff);  // thresholds unused
  EXPECT_EQ(CommStatus, 0);
}

// The kit's SendChar waits for room while flow control holds the output; it
// must be able to see the caller hang up meanwhile.
TEST_F(ServiceTest, CarrierLossShowsWhileOutputIsHeldAndTheRingIsFull) {
  Open(5000, 10);
  HardwareFlowOn(p, 4000, 500, 0x0A);
  Peer().SetCts(false);
  Chars(1);
  Write(Numbered(10));
  ASSERT_FALSE(PortDriver.OutputRoom(p));
  ASSERT_TRUE(CarrierPresent(p));
  Peer().SetCarrier(false);
  bool saw_loss = false;
  int64_t give_up = pc::HostNowNs() + 10'000 * kMs;  // generous: real time passes too
  while (!PortDriver.OutputRoom(p) && pc::HostNowNs() < give_up) {
    if (!CarrierPresent(p)) {
      saw_loss = true;
      break;
    }
  }
  EXPECT_TRUE(saw_loss);
  EXPECT_EQ(p->TxCount, 10);
}

}  // namespace
}  // namespace kit
