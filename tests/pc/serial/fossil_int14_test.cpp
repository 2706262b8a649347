// The machine's resident FOSSIL at the int 14h level, against the in-process
// pair line: the test holds the caller's end.
#include <gtest/gtest.h>

#include <string>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
#include "pc/serial/fossil.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"
#include "pc/serial/uart.h"
#include "tests/pc/serial/serial_machine.h"

namespace pc {
namespace {

using testing::SerialMachine;
using testing::UartPorts;

// Makes one int 14h call with the function number in AH and the port in DX, so the default DX of 0
// is COM1. The registers come back as the handler left them, and the tests read their answers from
// that copy.
Registers Fossil(uint8_t ah, uint16_t dx = 0, uint8_t al = 0) {
  Registers r;
  r.SetAH(ah);
  r.SetAL(al);
  r.DX = dx;
  Intr(0x14, r);
  return r;
}

// The line half of the status word: bit 01h means input is waiting, 20h that the output buffer has
// room, 40h that it is empty. The modem lines are in AL, which this drops.
uint8_t StatusAh() {
  return Fossil(0x03).AH();
}

class FossilInt14Test : public ::testing::Test {
 protected:
  explicit FossilInt14Test(std::string com1 = "pair")
      : machine_({"DOORPC_COM1=" + com1, "DOORPC_FOSSIL=on"}) {}
  // A failed ASSERT here keeps the test body from running, so every body may count on the FOSSIL
  // already holding COM1.
  void SetUp() override { ASSERT_EQ(Fossil(0x04).AX, kFossilSignature); }
  SerialMachine machine_;
  // Must stay below machine_: members are initialised in the order they are declared, and COM1 has
  // no peer until the machine is up.
  PairPeer& peer = *ComPeer(1);
};

TEST(FossilAbsent, InitialiseGivesTheRegistersBackAndTheUartKeepsTheLine) {
  SerialMachine machine({"DOORPC_COM1=pair"});
  // AX comes back just as it went in, 04h in AH and 0 in AL, which is how a program learns that no
  // FOSSIL is there.
  EXPECT_EQ(Fossil(0x04).AX, 0x0400);
  ComPeer(1)->Send("u");
  SerialMachine::Pass(1'000'000'000);
  EXPECT_TRUE(UartPorts{0x3F8}.In(5) & 0x01) << "the chip receives as before";
}

TEST_F(FossilInt14Test, InitialiseAnswersTheSignatureOnlyForItsPorts) {
  Registers r = Fossil(0x04);
  EXPECT_EQ(r.AX, kFossilSignature);
  EXPECT_EQ(r.BH(), 5) << "revision";
  EXPECT_GE(r.BL(), 0x1B) << "highest function";
  EXPECT_EQ(Fossil(0x04, 8).AX, 0x0400) << "DX 8 is no port";
}

TEST_F(FossilInt14Test, TheFossilTakesTheLineFromTheChipUntilDeinitialised) {
  UartPorts u{0x3F8};
  peer.Send("ab");
  SerialMachine::Pass(1'000'000'000);
  EXPECT_FALSE(u.In(5) & 0x01) << "the chip must see nothing while the FOSSIL has the line";
  EXPECT_TRUE(StatusAh() & 0x01);
  // Only the 'a' is taken. The 'b' stays behind in the FOSSIL, and after function 05h the chip's
  // first byte is 'c': input the FOSSIL already had is not handed over.
  Registers r = Fossil(0x02);
  EXPECT_EQ(r.AX, 'a');
  Fossil(0x05);
  peer.Send("c");
  SerialMachine::Pass(1'000'000'000);
  EXPECT_TRUE(u.In(5) & 0x01);
  EXPECT_EQ(u.In(0), 'c');
}

TEST_F(FossilInt14Test, ReceivedCharactersArePeekedThenTakenInOrder) {
  EXPECT_EQ(Fossil(0x0C).AX, 0xFFFF);
  EXPECT_FALSE(StatusAh() & 0x01);
  // FFh is the awkward value: as a character it gives AX 00FFh, while an empty buffer gives FFFFh,
  // so a caller has to compare the whole of AX and not AL alone.
  peer.Send("\xFFq");
  EXPECT_EQ(Fossil(0x0C).AX, 0x00FF) << "a waiting FFh is not 'nothing waiting'";
  EXPECT_EQ(Fossil(0x0C).AX, 0x00FF) << "peek leaves it there";
  EXPECT_EQ(Fossil(0x02).AX, 0x00FF);
  EXPECT_EQ(Fossil(0x02).AX, 'q');
  EXPECT_FALSE(StatusAh() & 0x01);
}

TEST_F(FossilInt14Test, TransmittedCharactersReachTheCallerAndStatusFollowsTheOutput) {
  Registers r = Fossil(0x01, 0, 'H');
  // This status was taken inside the transmit call, before any Pump, so the character is still
  // counted as unsent. After Pump(0) the same bit is set.
  EXPECT_FALSE(r.AH() & 0x40) << "one character is still on its way";
  EXPECT_TRUE(r.AH() & 0x20);
  EXPECT_EQ(Fossil(0x0B, 0, 'i').AX, 1);
  Pump(0);
  EXPECT_EQ(peer.Take(), "Hi");
  EXPECT_TRUE(StatusAh() & 0x40);
}

TEST_F(FossilInt14Test, ReceiveOnADeadLineAnswersATimeOutInsteadOfWaiting) {
  peer.SetCarrier(false);
  Registers r = Fossil(0x02);
  EXPECT_EQ(r.AH() & 7, 7);
  EXPECT_FALSE(Fossil(0x03).AL() & 0x80);
}

TEST_F(FossilInt14Test, ModemStatusShowsCarrierAndDtrDropHangsUp) {
  uint8_t al = Fossil(0x03).AL();
  // B0h is 80h carrier, 20h DSR and 10h CTS together.
  EXPECT_EQ(al & 0xB0, 0xB0) << "carrier, DSR and CTS of a connection";
  peer.SetCts(false);
  EXPECT_FALSE(Fossil(0x03).AL() & 0x10);
  // AL 0 lowers DTR. The pair line counts that as a hang-up and drops its carrier, so bit 80h goes
  // out too.
  Fossil(0x06, 0, 0);
  EXPECT_EQ(peer.HangUps(), 1);
  EXPECT_FALSE(Fossil(0x03).AL() & 0x80);
}

TEST_F(FossilInt14Test, LineSettingsReachTheWire) {
  struct Case {
    uint8_t line_byte;
    // The divisor is 115200 over the rate. The line byte holds the rate in bits 7-5, parity in
    // 4-3, stop bits in 2 and word length in 1-0. For example A7h is 101 00 1 11: 2400 gives 48,
    // and no parity, two stop bits and eight data bits give LCR 07h.
    uint32_t divisor;
    uint8_t lcr;
  };
  const Case cases[] = {
      {0x03, 6, 0x03},    // 19200 8N1
      {0x23, 3, 0x03},    // 38400 8N1
      {0xE3, 12, 0x03},   // 9600 8N1
      {0x43, 384, 0x03},  // 300 8N1
      {0xBB, 48, 0x1B},   // 2400 8E1
      {0x8A, 96, 0x0A},   // 1200 7O1
      {0xA7, 48, 0x07},   // 2400 8N2
      {0xF3, 12, 0x03},   // parity bits 10b: none
  };
  for (const Case& c : cases) {
    Registers r = Fossil(0x00, 0, c.line_byte);
    // AH went in as 0, so an untouched AX would equal the line byte; a different value shows that
    // the call answered.
    EXPECT_NE(r.AX, uint16_t(c.line_byte)) << "the status comes back";
    EXPECT_EQ(peer.Divisor(), c.divisor) << int(c.line_byte);
    EXPECT_EQ(peer.Lcr(), c.lcr) << int(c.line_byte);
  }
}

struct Info {
  uint8_t b[19];
  // Words are stored low byte first: 13h, 00h reads as 19. The highest valid offset is 17, since
  // two bytes are read.
  uint16_t W(int at) const { return uint16_t(b[at] | b[at + 1] << 8); }
};

// Asks for cx bytes of driver information at 7000:0010 and stores the returned AX, the number of
// bytes copied, in got when it is given. All 19 bytes are copied out whatever cx was, so after a
// shorter request the tail holds only filler.
Info ReadInfo(uint16_t cx = 19, uint16_t* got = nullptr) {
  Registers r;
  r.SetAH(0x1B);
  r.CX = cx;
  r.ES = 0x7000;
  r.DI = 0x0010;
  // The filler covers 32 bytes, more than the 19 of the full block, so that a write past the
  // requested count can be seen.
  for (int i = 0; i < 32; ++i) Mem().SetByte(0x7000, uint16_t(0x10 + i), 0xEE);
  Intr(0x14, r);
  if (got) *got = r.AX;
  Info info{};
  for (int i = 0; i < 19; ++i) info.b[i] = Mem().Byte(0x7000, uint16_t(0x10 + i));
  return info;
}

TEST_F(FossilInt14Test, DriverInformationDescribesBuffersLineAndItself) {
  Fossil(0x00, 0, 0xE3);
  peer.Send("12345");
  Info info = ReadInfo();
  EXPECT_EQ(info.W(0), 19);
  EXPECT_EQ(info.W(8), kFossilRxSize);
  EXPECT_EQ(info.W(10), kFossilRxSize - 5);
  EXPECT_EQ(info.W(12), kFossilTxSize);
  EXPECT_EQ(info.W(14), kFossilTxSize);
  EXPECT_EQ(info.b[18], 0xE3);
  // The far pointer is stored offset first, at 4, with its segment at 6, while FarPtr takes the
  // segment first.
  FarPtr ident(info.W(6), info.W(4));
  std::string name;
  for (uint16_t i = 0; Mem().Byte(ident.Seg, uint16_t(ident.Ofs + i)); ++i)
    name += char(Mem().Byte(ident.Seg, uint16_t(ident.Ofs + i)));
  EXPECT_FALSE(name.empty());

  uint16_t count = 0;
  ReadInfo(4, &count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Mem().Byte(0x7000, 0x10 + 4), 0xEE) << "nothing beyond CX is written";
}

TEST_F(FossilInt14Test, PurgeInputDropsWhatWasReceived) {
  peer.Send("stale");
  Fossil(0x0A);
  EXPECT_EQ(Fossil(0x0C).AX, 0xFFFF);
  peer.Send("n");
  EXPECT_EQ(Fossil(0x02).AX, 'n');
}

// A paced line: what is sent stays in the output buffer for a while.
class FossilPacedTest : public FossilInt14Test {
 protected:
  FossilPacedTest() : FossilInt14Test("pair,cps=10") {}
};

TEST_F(FossilPacedTest, AFullOutputBufferRefusesTransmitWithoutWait) {
  // At ten characters a second the line lets hardly any go meanwhile.
  int accepted = 0;
  while (accepted < kFossilTxSize + 50 && Fossil(0x0B, 0, 'x').AX == 1) ++accepted;
  // The count may pass the buffer size by the few characters the line has already taken. The extra
  // 50 is only the loop's stop: reaching it means that nothing was refused.
  EXPECT_GE(accepted, kFossilTxSize);
  EXPECT_LT(accepted, kFossilTxSize + 50) << "a full buffer must refuse";
  EXPECT_FALSE(StatusAh() & 0x20);
  EXPECT_EQ(ReadInfo().W(14), 0);
  Fossil(0x09);  // purge output cannot call back what the line already took
  EXPECT_FALSE(StatusAh() & 0x20);
}

TEST_F(FossilInt14Test, HardwareFlowHoldsOutputWhileCtsIsLow) {
  Fossil(0x0F, 0, 0x02);
  peer.SetCts(false);
  Fossil(0x01, 0, 'a');
  Pump(0);
  EXPECT_EQ(peer.Take(), "");
  EXPECT_FALSE(StatusAh() & 0x40) << "held output is still in the buffer";
  peer.SetCts(true);
  // Two passes are given before the check, so the release and the sending need not happen in the
  // same one.
  Pump(0);
  Pump(0);
  EXPECT_EQ(peer.Take(), "a");

  Fossil(0x0F, 0, 0x00);
  peer.SetCts(false);
  Fossil(0x01, 0, 'b');
  Pump(0);
  EXPECT_EQ(peer.Take(), "b") << "without flow control CTS holds nothing";
}

TEST_F(FossilInt14Test, HardwareFlowHoldsTheCallerWithRtsByTheInputLevel) {
  Fossil(0x0F, 0, 0x02);
  // One character short of three quarters keeps RTS up and the next one drops it. In a buffer of
  // 1000 that would be 749 and 750, and RTS must be back by the time 250 are left.
  peer.Send(std::string(kFossilRxSize * 3 / 4 - 1, 'i'));
  Pump(0);
  EXPECT_TRUE(peer.Rts());
  peer.Send("i");
  Pump(0);
  EXPECT_FALSE(peer.Rts());
  while (ReadInfo().W(10) < kFossilRxSize * 3 / 4) Fossil(0x02);
  // No Pump follows the last read, so RTS has to rise within the int 14h calls themselves.
  EXPECT_TRUE(peer.Rts());
}

TEST_F(FossilInt14Test, SoftwareFlowObeysTheCallersXoffAndSendsItsOwn) {
  // The two bits switch on both directions: obeying the caller's XOFF (13h) and XON (11h), and
  // sending them by the input level.
  Fossil(0x0F, 0, 0x01 | 0x08);
  peer.Send("\x13");
  Fossil(0x01, 0, 'a');
  Pump(0);
  EXPECT_EQ(peer.Take(), "");
  peer.Send("\x11");
  Pump(0);
  Pump(0);
  EXPECT_EQ(peer.Take(), "a");
  EXPECT_EQ(Fossil(0x0C).AX, 0xFFFF) << "XON and XOFF are no input";

  peer.Send(std::string(kFossilRxSize * 3 / 4, 'i'));
  Pump(0);
  Pump(0);
  EXPECT_EQ(peer.Take(), "\x13");
  // The purge empties the input in one step, which must bring the XON just as reading it down
  // would; otherwise the caller would stay stopped.
  Fossil(0x0A);
  Pump(0);
  EXPECT_EQ(peer.Take(), "\x11");
}

TEST_F(FossilInt14Test, CharactersBeyondTheInputBufferWaitOnTheLineAndNoneIsLost) {
  std::string sent;
  for (int i = 0; i < kFossilRxSize + 300; ++i) sent += char('a' + i % 26);
  peer.Send(sent);
  EXPECT_EQ(ReadInfo().W(10), 0);
  std::string got;
  while (Fossil(0x03).AH() & 0x01) got += char(Fossil(0x02).AL());
  EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace pc
