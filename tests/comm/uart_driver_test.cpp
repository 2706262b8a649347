// The UART driver against the machine's 8250-family chips, at register level.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "comm/com_port.h"
#include "comm/uart_driver.h"
#include "comm_machine.h"
#include "pc/core/cpu.h"
#include "pc/core/io_bus.h"
#include "pc/core/memory.h"
#include "pc/dos/memory.h"
#include "pc/serial/uart.h"

namespace kit {
namespace {
using testing::CommMachine;

// Reads a chip register through the machine's I/O ports, so a check sees what the chip holds and
// not the driver's own copy of it.
uint8_t Reg(uint16_t base, int reg) {
  return pc::PortIn(uint16_t(base + reg));
}

// The chip the machine is built with, the type number detection should give and the name listed
// under that number.
struct TypeCase {
  const char* model;
  uint8_t type;
  const char* name;
};

class UartTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(UartTypeTest, DetectionNamesEachModel) {
  CommMachine m({"DOORPC_COM1=pair", std::string("DOORPC_UART=") + GetParam().model});
  EXPECT_EQ(UartType(0x3F8, true), GetParam().type);
  EXPECT_STREQ(UartTypeNames[GetParam().type], GetParam().name);
  // The comparison relies on the type numbers rising from the older chips to the newer ones.
  if (GetParam().type >= kUart16450) {
    EXPECT_FALSE(FifoIsOn(0x3F8));             // the FIFO test put an off FIFO back off
    EXPECT_EQ(Reg(0x3F8, uart::kScratch), 0);  // and the scratch register as found
  }
  EXPECT_EQ(UartType(0x4220, true), kNoUart);  // unwired COM5: nothing answers
  ComPort* p = nullptr;
  PortDriver.OpenPortAsIs(p, 0, 100, 100);
  if (GetParam().type == kNoUart) {
    EXPECT_EQ(CommStatus, kErrNoUart);
    EXPECT_EQ(p, nullptr);
  } else {
    ASSERT_NE(p, nullptr);
    // The flag is set for the 8250B alone and clear for the other chips that were found.
    EXPECT_EQ(p->SkipIerKick, GetParam().type == kUart8250B);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, UartTypeTest,
                         ::testing::Values(TypeCase{"none", kNoUart, "No UART"},
                                           TypeCase{"8250", kUart8250B, "8250B"},
                                           TypeCase{"16450", kUart16450, "8250A/16450"},
                                           TypeCase{"16550", kUart16550, "16550"},
                                           TypeCase{"16550A", kUart16550A, "16550A"}));

TEST(UartFifo, ControlAndTheFifoLeftOnByDetection) {
  CommMachine m({"DOORPC_COM1=pair"});
  // Turned on before detection runs, so that the FIFO test meets one already in use.
  FifoControl(0x3F8, true, 8);
  EXPECT_TRUE(FifoIsOn(0x3F8));
  EXPECT_EQ(UartType(0x3F8, true), kUart16550A);
  EXPECT_TRUE(FifoIsOn(0x3F8));  // a FIFO that was on stays on
  FifoControl(0x3F8, false, 0);
  EXPECT_FALSE(FifoIsOn(0x3F8));
}

TEST(UartOpen, BadArgumentsFailCleanly) {
  CommMachine m({"DOORPC_COM1=pair"});
  // Free memory is compared after each refused open; a difference would mean that a block was
  // kept.
  size_t avail = pc::MemAvail();
  struct Case {
    uint8_t com;
    uint16_t rx, tx;
    uint16_t status;
  };
  // COM numbers count from 0, so 8 is the first one beyond the tables. COM5, number 4, is in range
  // but has no chip on this machine, which gives a different status.
  for (Case c :
       {Case{8, 100, 100, kErrRange}, Case{255, 100, 100, kErrRange}, Case{0, 9, 100, kErrRange},
        Case{0, 100, 65522, kErrRange}, Case{4, 100, 100, kErrNoUart}}) {
    ComPort* p = reinterpret_cast<ComPort*>(&avail);  // the open must set it nil
    PortDriver.OpenPortAsIs(p, c.com, c.rx, c.tx);
    EXPECT_EQ(CommStatus, c.status) << int(c.com) << " " << c.rx << " " << c.tx;
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(pc::MemAvail(), avail);
  }
  for (int i = 1; i <= kPortTableSize; ++i) EXPECT_EQ(PortTable[i], nullptr);
  // A COM number beyond the tables changes nothing in them either.
  PortDriver.SetComAddress(8, 0x1234, 5, 0);
  EXPECT_EQ(CommStatus, kErrRange);
  for (int i = 0; i < kUartPorts; ++i) EXPECT_NE(ComBaseTable[i], 0x1234);
}

// The two rates lie just outside the accepted range of 10 to 115200. When the settings are
// refused, the memory, the table entry and the vector must be as before, and the pointer must be
// nil.
TEST(UartOpen, RefusedLineSettingsUndoTheOpen) {
  CommMachine m({"DOORPC_COM1=pair"});
  size_t avail = pc::MemAvail();
  pc::FarPtr board_vector = pc::GetVector(0x0C);
  for (int32_t baud : {9, 115201}) {
    ComPort* p = nullptr;
    PortDriver.OpenPortWithLine(p, 0, baud, 0, 8, 1, 100, 100, 0x77);
    EXPECT_EQ(CommStatus, 18903);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(pc::MemAvail(), avail);
    EXPECT_EQ(PortTable[1], nullptr);
    EXPECT_EQ(pc::GetVector(0x0C), board_vector);
  }
  // The entry is free again.
  ComPort* p = nullptr;
  PortDriver.OpenPortWithLine(p, 0, 2400, 0, 8, 1, 100, 100, 0x77);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(p->TableSlot, 1);
}

TEST(UartOpen, ShortMemoryIsStatusEightAndKeepsNothing) {
  CommMachine m({"DOORPC_COM1=pair"});
  // Fill the heap, then give back one small block: room for the record, not
  // for the rings.
  std::vector<std::pair<void*, uint16_t>> taken;
  // The sizes go from large to small so that each fills the gaps the one before could not. In the
  // end not even 8 bytes are to be had, and the block given back below is the one usable piece.
  for (uint16_t size : {uint16_t(60000), uint16_t(1000), uint16_t(8)}) {
    void* q = nullptr;
    while (AllocChecked(q, size)) taken.emplace_back(q, size);
  }
  // Any block of 1000 bytes will do, and it must leave the list, or it would be freed a second
  // time at the end.
  auto small = std::find_if(taken.begin(), taken.end(), [](auto& t) { return t.second == 1000; });
  ASSERT_NE(small, taken.end());
  FreeChecked(small->first, small->second);
  taken.erase(small);
  size_t avail = pc::MemAvail();
  ComPort* p = nullptr;
  PortDriver.OpenPortAsIs(p, 0, 5000, 5000);
  EXPECT_EQ(CommStatus, kErrNoMemory);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pc::MemAvail(), avail);
  EXPECT_EQ(PortTable[1], nullptr);
  // With the heap given back the same call succeeds, so it was the lack of memory alone that
  // stopped it.
  for (auto& [q, size] : taken) FreeChecked(q, size);
  PortDriver.OpenPortAsIs(p, 0, 5000, 5000);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_NE(p, nullptr);
}

TEST(UartOpen, NinthPortFindsNoEntryAndKeepsNothing) {
  // COM5 to COM8 are wired here in addition to the ports the machine has anyway, so that all eight
  // numbers find a chip.
  CommMachine m({"DOORPC_COM5=pair", "DOORPC_COM6=pair", "DOORPC_COM7=pair", "DOORPC_COM8=pair"});
  ComPort* ports[8] = {};
  for (uint8_t i = 0; i < 8; ++i) {
    PortDriver.OpenPortAsIs(ports[i], i, 64, 64);
    ASSERT_EQ(CommStatus, 0) << int(i);
    EXPECT_EQ(ports[i]->TableSlot, i + 1);
    EXPECT_EQ(ports[i]->IntEntry, i + 1);
  }
  size_t avail = pc::MemAvail();
  ComPort* ninth = nullptr;
  // There are no more than eight COM numbers, so the ninth open names COM1 again. It fails because
  // the table is full, and the memory it may have taken must be back.
  PortDriver.OpenPortAsIs(ninth, 0, 64, 64);
  EXPECT_EQ(CommStatus, kErrNoEntry);
  EXPECT_EQ(ninth, nullptr);
  EXPECT_EQ(pc::MemAvail(), avail);
  // Closing one frees its entry for the next open.
  PortDriver.ClosePort(ports[2]);
  EXPECT_EQ(ports[2], nullptr);
  // The freed entry is the third, and the new port gets just that one; entries are not moved up
  // when a port closes.
  PortDriver.OpenPortAsIs(ninth, 2, 64, 64);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(ninth->TableSlot, 3);
}

// A type of this file alone, with nothing in common with the LineCase of line_case.h: here it
// holds line settings and the divisor and line control byte they should give.
struct LineCase {
  int32_t baud;
  uint8_t parity, data, stop;
  uint32_t divisor;
  uint8_t lcr;
};

class UartLineTest : public ::testing::TestWithParam<LineCase> {};

// Checks the settings in three places: at the caller's end of the line, in the chip's register and
// in the port record. It then reads them back and compares them with what went in.
TEST_P(UartLineTest, DivisorAndLineControlReachTheChip) {
  CommMachine m({"DOORPC_COM1=pair"});
  const LineCase& c = GetParam();
  ComPort* p = nullptr;
  PortDriver.OpenPortWithLine(p, 0, c.baud, c.parity, c.data, c.stop, 100, 100, 0x77);
  ASSERT_EQ(CommStatus, 0);
  pc::PairPeer& peer = CommMachine::Peer();
  EXPECT_EQ(peer.Divisor(), c.divisor);
  EXPECT_EQ(peer.Lcr(), c.lcr);
  EXPECT_EQ(Reg(0x3F8, uart::kLcr), c.lcr);
  EXPECT_EQ(p->LcrValue, c.lcr);
  // Read back from the chip, the settings come out as put in.
  int32_t baud = 0;
  // Parity starts at 9 because 0 is a real answer; an output left unset would otherwise go
  // unnoticed.
  uint8_t parity = 9, data = 0, stop = 0;
  PortDriver.GetLineParams(p, baud, parity, data, stop, true);
  EXPECT_EQ(baud, 115200 / int32_t(c.divisor));
  EXPECT_EQ(parity, c.parity);
  EXPECT_EQ(data, c.data);
  EXPECT_EQ(stop, c.stop);
}

// The divisor is 115200 divided by the rate: 2400 gives 48 and 10 gives 11520. The line control
// byte is a sum of bits. For 7 data bits, even parity and 2 stop bits it is 0x02 for the length,
// 0x18 for the parity and 0x04 for the stop bits, together 0x1E. For 6 bits with parity 3 it is
// 0x01 and 0x28, together 0x29.
INSTANTIATE_TEST_SUITE_P(
    Settings, UartLineTest,
    ::testing::Values(LineCase{2400, 0, 8, 1, 48, 0x03}, LineCase{2400, 2, 7, 2, 48, 0x1E},
                      LineCase{300, 1, 5, 1, 384, 0x08}, LineCase{115200, 3, 6, 1, 1, 0x29},
                      LineCase{10, 4, 8, 2, 11520, 0x3F}, LineCase{38400, 0, 8, 1, 3, 0x03}));

TEST(UartLine, RejectedSettingsChangeNothing) {
  CommMachine m({"DOORPC_COM1=pair"});
  ComPort* p = nullptr;
  PortDriver.OpenPortWithLine(p, 0, 9600, 0, 8, 1, 100, 100, 0x77);
  ASSERT_NE(p, nullptr);
  pc::PairPeer& peer = CommMachine::Peer();
  struct Case {
    int32_t baud;
    uint8_t parity, data, stop;
    uint16_t status;
  };
  // One value is wrong in each case, and the others are good. A bad rate gives 18903, a bad word
  // format 18901. After each, the chip and the record must still show 9600 baud, divisor 12.
  for (Case c : {Case{9, 0, 8, 1, 18903}, Case{115201, 0, 8, 1, 18903}, Case{-1, 0, 8, 1, 18903},
                 Case{2400, 5, 8, 1, 18901}, Case{2400, 0, 9, 1, 18901}, Case{2400, 0, 4, 1, 18901},
                 Case{2400, 0, 8, 3, 18901}, Case{2400, 0, 8, 0, 18901}}) {
    PortDriver.SetLineParams(p, c.baud, c.parity, c.data, c.stop);
    EXPECT_EQ(CommStatus, c.status) << c.baud;
    EXPECT_EQ(peer.Divisor(), 12u);
    EXPECT_EQ(peer.Lcr(), 0x03);
    EXPECT_EQ(p->Baud, 9600);
  }
  // Baud 0 keeps the rate and changes the word format only.
  PortDriver.SetLineParams(p, 0, 2, 7, 1);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(peer.Divisor(), 12u);
  EXPECT_EQ(peer.Lcr(), 0x1A);
  EXPECT_EQ(p->Baud, 9600);
}

TEST(UartLine, DivisorZeroReadsAs115200) {
  CommMachine m({"DOORPC_COM1=pair"});
  {
    // While the divisor is switched in, the data register's address leads to the divisor; an
    // interrupt handler running then would read the wrong register.
    pc::InterruptsOff off;
    // Bit 0x80 of the line control register turns the addresses 0x3F8 and 0x3F9 into the two
    // halves of the divisor. The last write takes the bit off and sets 8 data bits, no parity, 1
    // stop bit.
    pc::PortOut(0x3FB, 0x80);
    pc::PortOut(0x3F8, 0);
    pc::PortOut(0x3F9, 0);
    pc::PortOut(0x3FB, 0x03);
  }
  ComPort* p = nullptr;
  PortDriver.OpenPortAsIs(p, 0, 100, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Baud, 115200);
  EXPECT_EQ(p->DataBits, 8);
  EXPECT_EQ(p->LcrValue, 0);  // the open keeps no LCR image
}

// The two option words differ in bit 0x0040 alone, and DTR and RTS follow it together.
TEST(UartOpen, RaiseOptionDecidesDtrAndRts) {
  for (uint16_t options : {uint16_t(0x0037), uint16_t(0x0077)}) {
    CommMachine m({"DOORPC_COM1=pair"});
    ComPort* p = nullptr;
    PortDriver.OpenPortWithLine(p, 0, 9600, 0, 8, 1, 100, 100, options);
    ASSERT_NE(p, nullptr);
    bool up = options & kOptRaiseOnOpen;
    EXPECT_EQ(CommMachine::Peer().Dtr(), up);
    EXPECT_EQ(CommMachine::Peer().Rts(), up);
    // Both start as the opposite of what is expected, so a call that sets nothing fails the test.
    bool dtr = !up, rts = !up;
    PortDriver.GetModemLines(p, dtr, rts);
    EXPECT_EQ(dtr, up);
    EXPECT_EQ(rts, up);
    // OUT2 is on in both cases: on a PC board it lets the chip's interrupt through, which the
    // driver needs whether or not DTR and RTS are raised.
    EXPECT_EQ(p->McrValue & kMcrOut2, kMcrOut2);
    EXPECT_EQ(p->OptionBits, options);
  }
}

// The option word at the close and the modem control register expected after it.
struct CloseCase {
  uint16_t options;
  uint8_t mcr_after;
};

class UartCloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(UartCloseTest, ClosePutsBackWhatItFound) {
  CommMachine m({"DOORPC_COM1=pair"});
  // The board left DTR up, 2400 baud 7E1 and IER 0.
  {
    // Sets the chip up before the open, since this is the state the close is later measured
    // against. The divisor 48 is 2400 baud and 0x1A is 7E1.
    pc::InterruptsOff off;
    pc::PortOut(0x3FB, 0x80);
    pc::PortOut(0x3F8, 48);
    pc::PortOut(0x3F9, 0);
    pc::PortOut(0x3FB, 0x1A);
    pc::PortOut(0x3FC, 0x01);
  }
  pc::FarPtr board_vector = pc::GetVector(0x0C);
  ComPort* p = nullptr;
  PortDriver.OpenPortAsIs(p, 0, 100, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pc::GetVector(0x0C), UartEntryPoint(1));
  // The open turns on the interrupts for received data (0x01), line status (0x04) and modem status
  // (0x08). The transmit interrupt, 0x02, is still off with nothing to send.
  EXPECT_EQ(Reg(0x3F8, uart::kIer), 0x0D);
  EXPECT_EQ(pc::PortIn(0x21) & 0x10, 0);  // IRQ 4 unmasked
  // Moves the chip away from the settings it was found with; without this a close that restores
  // nothing would look the same.
  PortDriver.SetLineParams(p, 19200, 0, 8, 1);
  // The word is changed after the open, so the result shows that the close goes by the options in
  // force at that time.
  p->OptionBits = GetParam().options;
  PortDriver.ClosePort(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(PortTable[1], nullptr);
  EXPECT_EQ(pc::GetVector(0x0C), board_vector);
  EXPECT_NE(pc::PortIn(0x21) & 0x10, 0);  // masked again
  EXPECT_EQ(Reg(0x3F8, uart::kMcr), GetParam().mcr_after);
  EXPECT_EQ(CommMachine::Peer().Dtr(), bool(GetParam().mcr_after & kMcrDtr));
  // Without the restore option the chip keeps 19200 baud, divisor 6. The vector, the interrupt
  // mask and the table entry are put back in either case.
  if (GetParam().options & kOptRestoreChip) {
    EXPECT_EQ(CommMachine::Peer().Divisor(), 48u);
    EXPECT_EQ(Reg(0x3F8, uart::kLcr), 0x1A);
    EXPECT_EQ(Reg(0x3F8, uart::kIer), 0);
  } else {
    EXPECT_EQ(CommMachine::Peer().Divisor(), 6u);
  }
}

// Bit 0x0010 restores the chip and bit 0x0020 drops the modem lines. With both, the DTR found at
// the open is first put back and then dropped, leaving 0x00; with the restore alone it stays up,
// 0x01.
INSTANTIATE_TEST_SUITE_P(Options, UartCloseTest,
                         ::testing::Values(CloseCase{0x0077, 0x00},    // restore, then drop all
                                           CloseCase{0x0057, 0x01},    // as the kit closes: DTR up
                                           CloseCase{0x0047, 0x01}));  // vector only, OUT2 off

TEST(UartPlacement, Com3FollowsTheMachineUntilSetByHand) {
  // A chip at the PS/2 address of COM3 too.
  CommMachine m({"DOORPC_COM3=pair", "DOORPC_COM5=pair,base=3220,irq=3"});
  pc::Mem().SetByte(pc::kRomSeg, 0xFFFE, 0xFA);  // a PS/2 model 30 ROM
  // The test fills in the model and submodel of the ROM's configuration table at F000:E6F5, at
  // offsets 2 and 3. The byte at FFFE alone is not what the check goes by in the end.
  uint16_t table = 0xE6F5;
  pc::Mem().SetByte(pc::kRomSeg, uint16_t(table + 2), 0xFA);
  pc::Mem().SetByte(pc::kRomSeg, uint16_t(table + 3), 0x00);
  ASSERT_TRUE(IsPs2Machine());
  ComPort* p = nullptr;
  PortDriver.OpenPortAsIs(p, 2, 100, 100);
  ASSERT_NE(p, nullptr);
  // On a PS/2 the third port is looked for at 0x3220 on IRQ 3. The chip that answers there is the
  // one the machine was given as COM5.
  EXPECT_EQ(p->IoBase, 0x3220);
  EXPECT_EQ(p->IrqLine, 3);
  EXPECT_EQ(p->IntVector, 0x0B);
  PortDriver.ClosePort(p);
  PortDriver.SetComAddress(2, 0x3E8, 4, 0);
  // The address set by hand has to last: the machine still looks like a PS/2, yet the next open of
  // COM3 must not move it back to 0x3220.
  EXPECT_EQ(Com34Placement, 3);
  PortDriver.OpenPortAsIs(p, 2, 100, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->IoBase, 0x3E8);
  EXPECT_EQ(p->IrqLine, 4);
  // IRQ 0 to 7 use the vectors from 0x08 on, so IRQ 4 is 0x0C, as IRQ 3 was 0x0B above.
  EXPECT_EQ(p->IntVector, 0x0C);
}

TEST(UartPlacement, SlaveIrqIsUnmaskedAndServed) {
  CommMachine m({"DOORPC_COM2=pair,irq=10"});
  // With 0 given for the vector it is worked out from the IRQ: the second controller's lines start
  // at 0x70 with IRQ 8, so IRQ 10 is 0x72.
  PortDriver.SetComAddress(1, 0, 10, 0);
  EXPECT_EQ(ComIrqTable[1], 10);
  EXPECT_EQ(ComVectorTable[1], 0x72);
  // Masks the port's line and the second controller's own line first, so that finding them open
  // later is the work of the open.
  pc::PortOut(0xA1, 0xFF);
  pc::PortOut(0x21, uint8_t(pc::PortIn(0x21) | 0x04));
  ComPort* p = nullptr;
  PortDriver.OpenPortWithLine(p, 1, 2400, 0, 8, 1, 100, 100, 0x77);
  ASSERT_NE(p, nullptr);
  FifoControl(p->IoBase, true, 1);  // room for a host that stalls under load
  // Bit 0x04 stands for IRQ 10 on the second controller and for IRQ 2 on the first. Both must be
  // open, because the second controller reaches the processor through IRQ 2.
  EXPECT_EQ(pc::PortIn(0xA1) & 0x04, 0);
  EXPECT_EQ(pc::PortIn(0x21) & 0x04, 0);
  EXPECT_TRUE(p->OptionBits & kOptProtected);
  EXPECT_EQ(pc::GetVector(0x72), UartEntryPoint(1));
  // Characters keep coming: each interrupt ended on both controllers.
  CommMachine::Peer(2).Send("one");
  CommMachine::Pass(30'000'000);  // 4 ms a character
  CommMachine::Peer(2).Send("two");
  CommMachine::Pass(30'000'000);
  // All six characters must be there. If the first interrupts had not been ended on both
  // controllers, "two" would not have come in.
  EXPECT_EQ(p->RxCount, 6);
  // The kit's option word cannot take the protected bit away.
  OptionsOff(p, 0x1020);
  EXPECT_TRUE(p->OptionBits & kOptProtected);
  EXPECT_FALSE(p->OptionBits & kOptDropOnClose);
}

// Follows a shell call in order: save the registers, suspend the port, let another program use the
// chip, then restore the registers and resume.
TEST(UartShell, SuspendHoldsInputAndResumeTakesItIn) {
  CommMachine m({"DOORPC_COM1=pair"});
  pc::FarPtr board_vector = pc::GetVector(0x0C);
  ComPort* p = nullptr;
  PortDriver.OpenPortWithLine(p, 0, 2400, 0, 8, 1, 100, 100, 0x77);
  ASSERT_NE(p, nullptr);
  FifoControl(p->IoBase, true, 1);
  PortSave save;
  PortDriver.SaveRegisters(p, save);
  EXPECT_EQ(save.Vector, UartEntryPoint(1));
  EXPECT_EQ(save.DivLow, 48);
  // The two top bits of the chip's interrupt identification register are on when a 16550A's FIFO
  // is in use, so the saved state tells that it has to be turned on again.
  EXPECT_EQ(save.FifoState & 0xC0, 0xC0);
  EXPECT_EQ(save.Lcr, 0x03);
  PortDriver.SuspendPort(p, true);
  EXPECT_EQ(pc::GetVector(0x0C), board_vector);
  // With the vector given back, an interrupt from the chip would reach a handler that does not
  // know this port, so the chip's interrupts are off as well.
  EXPECT_EQ(Reg(0x3F8, uart::kIer), 0);
  // The shell's program changes the chip.
  {
    pc::InterruptsOff off;
    pc::PortOut(0x3FB, 0x80);
    // Divisor 96 is 1200 baud, half the port's rate; with 0x1A the word format differs too, so
    // both have to be put back.
    pc::PortOut(0x3F8, 96);
    pc::PortOut(0x3FB, 0x1A);
  }
  CommMachine::Peer().Send("x");
  CommMachine::Pass(40'000'000);  // 8 ms a character at the shell's rate
  EXPECT_EQ(p->RxCount, 0);
  // The chip gets its settings back before the port resumes and takes in characters again; the
  // other way round it would run at the shell's rate for a moment.
  PortDriver.RestoreRegisters(p, save);
  PortDriver.ResumePort(p, true);
  EXPECT_EQ(CommMachine::Peer().Divisor(), 48u);
  EXPECT_EQ(Reg(0x3F8, uart::kLcr), 0x03);
  EXPECT_TRUE(FifoIsOn(0x3F8));
  EXPECT_EQ(pc::GetVector(0x0C), UartEntryPoint(1));
  CommMachine::Peer().Send("yz");
  CommMachine::Pass(40'000'000);
  // The x sent during the shell may or may not still come out of the chip, so the test asks for at
  // least two characters and compares just the last two.
  EXPECT_GE(p->RxCount, 2);
  uint8_t c = 0;
  std::string got;
  while (p->RxCount) {
    PortDriver.ReadChar(p, c);
    got += char(c);
  }
  EXPECT_EQ(got.substr(got.size() - 2), "yz");
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

TEST(UartBreak, SendsANulAndEndsWithTheLineControlAsItWas) {
  CommMachine m({"DOORPC_COM1=pair"});
  ComPort* p = nullptr;
  // Opened with 7E1 and not the common 8N1, so that a break which put back a fixed format would be
  // noticed.
  PortDriver.OpenPortWithLine(p, 0, 2400, 2, 7, 1, 100, 100, 0x77);
  ASSERT_NE(p, nullptr);
  PortDriver.SendLineBreak(p);
  EXPECT_EQ(Reg(0x3F8, uart::kLcr), 0x1A);  // break bit off again, format kept
  EXPECT_FALSE(CommMachine::Peer().Break());
  // A character takes about 4.2 ms at 2400 baud, so 10 ms lets everything arrive. The caller must
  // find a single zero byte and nothing after it.
  CommMachine::Pass(10'000'000);
  EXPECT_EQ(CommMachine::Peer().Take(), std::string(1, '\0'));
}

}  // namespace
}  // namespace kit
