/*
 * Opens, configures and closes serial ports by programming the UART registers directly, and owns
 * the eight interrupt entries through which the chips reach ServicePort. Opening allocates a
 * record with two rings, looks up the address tables, saves the chip state, claims an entry, then
 * suspends and resumes the port to arm its interrupt. InitUartDriver has to run first, since it
 * fills the tables and registers the entries. PortTable and the register copies in each port
 * record are shared with the interrupt service, so the divisor and interrupt-mask sequences run
 * with interrupts off.
 */
#include "comm/uart_driver.h"

#include <new>

#include "comm/uart_io.h"
#include "pc/core/cpu.h"
#include "pc/core/pump.h"
#include "pc/dos/memory.h"

namespace kit {

using namespace uart;

uint16_t ComBaseTable[kUartPorts];
uint8_t ComIrqTable[kUartPorts];
uint8_t ComVectorTable[kUartPorts];
uint8_t Com34Placement = 2;

namespace {

constexpr uint16_t kStdBase[kUartPorts] = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                           0x4220, 0x4228, 0x5220, 0x5228};
// COM1 and COM3 share IRQ 4 and the other six share IRQ 3.
constexpr uint8_t kStdIrq[kUartPorts] = {4, 3, 4, 3, 3, 3, 3, 3};
// Each vector is the IRQ plus 8, the mapping of the first interrupt controller: IRQ 4 gives 0x0C.
constexpr uint8_t kStdVector[kUartPorts] = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
// COM3 and COM4 on a PS/2.
constexpr uint16_t kPs2Base[2] = {0x3220, 0x3228};
constexpr uint8_t kPs2Irq = 3, kPs2Vector = 0x0B;

// LCR bits 3-5 for parity codes 0-4: none, odd, even, mark, space. The switch in UartGetLineParams
// is the inverse and has to stay in step.
constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
constexpr uint8_t kWordBits[4] = {0x00, 0x01, 0x02, 0x03};
constexpr uint8_t kStopBits[2] = {0x00, 0x04};
// The 1.8432 MHz UART clock divided by 16. The divisor is this over the baud rate, so 2400 baud
// gives 48.
constexpr int32_t kDivisorClock = 115200;
constexpr uint16_t kMinRing = 10, kMaxRing = 65521;
// Bounds the wait in UartGetLineParams, which polls with interrupts off and would hang on a
// transmitter that never empties.
constexpr int kLsrPolls = 30000;

// Interrupt entries 1-8: the ROM address of each and whether a port holds it.
pc::FarPtr g_entry[kUartPorts + 1];
uint8_t g_entry_taken[kUartPorts + 1];
uint32_t g_entry_generation = 0;

// Tests bits that an 8250-family chip reads as zero in IER, IIR and MCR. An address with no chip
// usually reads 0xFF and fails at once.
bool RegistersLookReal(uint16_t base) {
  return (In(base, kIer) & 0xF0) == 0 && (In(base, kIir) & 0x30) == 0 &&
         (In(base, kMcr) & 0xE0) == 0;
}

// Checks that the address holds a written value, and puts the old IER back whatever the outcome.
bool IerHoldsZero(uint16_t base) {
  uint8_t old = In(base, kIer);
  Out(base, kIer, 0);
  bool ok = In(base, kIer) == 0;
  Out(base, kIer, old);
  return ok;
}

bool UartPresent(uint16_t base) {
  return RegistersLookReal(base) && IerHoldsZero(base);
}

// Each read acknowledges one interrupt source: line status, modem status, received data, and last
// the transmitter through IIR. The received byte is thrown away.
void ClearPending(uint16_t base) {
  In(base, kLsr);
  In(base, kMsr);
  In(base, kData);
  In(base, kIir);
}

// Rewrites the table rows of COM3 or COM4 just before an open. `com` must be 2 or 3, because `com
// - 2` indexes the two-element PS/2 table.
void ApplyCom34Placement(uint8_t com) {
  bool ps2;
  switch (Com34Placement) {
    case 0:
      ps2 = true;
      break;
    case 1:
      ps2 = false;
      break;
    case 2:
      ps2 = IsPs2Machine();
      break;
    default:
      return;
  }
  int i = com - 2;
  ComBaseTable[com] = ps2 ? kPs2Base[i] : kStdBase[com];
  ComIrqTable[com] = ps2 ? kPs2Irq : kStdIrq[com];
  ComVectorTable[com] = ps2 ? kPs2Vector : kStdVector[com];
}

// The mask register and bit of an IRQ; false for IRQs the controllers lack.
bool IrqMask(uint8_t irq, uint16_t& port, uint8_t& bit) {
  // IRQ 10, for example, gives the second controller's mask port and bit 1 << 2 = 0x04.
  if (irq > 15) return false;
  port = irq < 8 ? kPic1Mask : kPic2Mask;
  bit = uint8_t(1u << (irq & 7));
  return true;
}

// Releases the rings before the record, since their pointers and sizes are read from it, then
// clears the caller's pointer.
void FreePort(ComPort*& P) {
  void* rx = P->RxBuf;
  void* tx = P->TxBuf;
  FreeChecked(rx, P->RxSize);
  FreeChecked(tx, P->TxSize);
  void* rec = P;
  FreeChecked(rec, sizeof(ComPort));
  P = nullptr;
}

// Registers one ROM handler per entry and marks all entries free. Old handlers are unregistered
// only when they belong to the current program generation; the nil test covers the first run.
void RegisterEntries() {
  if (g_entry_generation == pc::ProgramGeneration() && !g_entry[1].IsNil()) {
    for (int k = 1; k <= kUartPorts; ++k) pc::UnregisterRomHandler(g_entry[k]);
  }
  for (int k = 1; k <= kUartPorts; ++k) {
    // The port is looked up at interrupt time, so an entry serves whatever PortTable holds at the
    // same index. That is why an open port's TableSlot and IntEntry must be equal.
    g_entry[k] = pc::RegisterRomHandler([k](pc::Registers&) {
      ComPort* p = PortTable[k];
      if (p) {
        ServicePort(p);
      } else {
        Out(0, kPic1Command, kEoi);  // a stray vector still ends its interrupt
      }
    });
    g_entry_taken[k] = 0;
  }
  g_entry_generation = pc::ProgramGeneration();
}

}  // namespace

namespace uart {

// Uses the host clock, so the wait also ends when machine time stands still.
bool WaitLineStatusLonger(uint16_t base, uint8_t bit) {
  constexpr int64_t kGiveUpNs = 3'000'000'000;  // a character at 10 baud takes 1.1 s
  int64_t end = pc::HostNowNs() + kGiveUpNs;
  while (pc::HostNowNs() < end)
    if (In(base, kLsr) & bit) return true;
  return false;
}

}  // namespace uart

pc::FarPtr UartEntryPoint(int k) {
  return k >= 1 && k <= kUartPorts ? g_entry[k] : pc::FarPtr();
}

// Tells the chips apart by a scratch register that holds a value and by how IIR answers an attempt
// to switch the FIFO on. The probe writes to the chip: a FIFO that was already on stays on, but
// with the 0xC1 setting.
uint8_t UartType(uint16_t Base, bool CheckPresence) {
  if (CheckPresence && !UartPresent(Base)) return kNoUart;
  uint8_t scratch = In(Base, kScratch);
  Out(Base, kScratch, 0xF0);
  // An 8250 has no scratch register, so the value does not come back.
  if (In(Base, kScratch) != 0xF0) return kUart8250B;
  Out(Base, kScratch, scratch);
  uint8_t old_iir = In(Base, kIir);
  Out(Base, kIir, 0xC1);
  uint8_t new_iir = In(Base, kIir);
  // The FIFO was off before the probe, so it is switched off again.
  if ((old_iir & 0xC0) != 0xC0) {
    Out(Base, kIir, 0x01);
    Out(Base, kIir, 0x00);
  }
  // The top two IIR bits report the FIFO: 0x80 >> 6 is 2, 0xC0 >> 6 is 3, and a chip without one
  // gives 0.
  switch (new_iir >> 6) {
    case 2:
      return kUart16550;
    case 3:
      return kUart16550A;
    default:
      return kUart16450;  // 00, and the reserved 01
  }
}

// Rounds the trigger down to a level the chip has, 1, 4, 8 or 14 bytes: a request for 10 writes
// 0x81, which means 8.
void FifoControl(uint16_t Base, bool Enable, uint8_t Trigger) {
  Out(Base, kIir, 0x01);
  if (!Enable) {
    Out(Base, kIir, 0x00);
    return;
  }
  uint8_t fcr = Trigger < 4 ? 0x01 : Trigger < 8 ? 0x41 : Trigger < 14 ? 0x81 : 0xC1;
  Out(Base, kIir, fcr);
}

bool FifoIsOn(uint16_t Base) {
  return In(Base, kIir) >= 0xC0;
}

// Opens a port with the line settings the chip already has. On every failure P is null and
// CommStatus holds the reason.
void UartOpenPortAsIs(ComPort*& P, uint8_t ComNum, uint16_t RxSize, uint16_t TxSize) {
  CommStatus = 0;
  P = nullptr;
  // A COM number beyond the tables is an argument out of range, never an index.
  if (ComNum >= kUartPorts || !RangeOk(RxSize, kMinRing, kMaxRing) ||
      !RangeOk(TxSize, kMinRing, kMaxRing)) {
    CommStatus = kErrRange;
    return;
  }
  // The three start as null because the failure path hands all of them to FreeChecked, and the ||
  // chain stops at the first allocation that fails.
  void* rec = nullptr;
  void* rx = nullptr;
  void* tx = nullptr;
  if (!AllocChecked(rec, sizeof(ComPort)) || !AllocChecked(rx, RxSize) ||
      !AllocChecked(tx, TxSize)) {
    FreeChecked(tx, TxSize);
    FreeChecked(rx, RxSize);
    FreeChecked(rec, sizeof(ComPort));
    CommStatus = kErrNoMemory;
    return;
  }
  P = new (rec) ComPort{};
  P->RxSize = RxSize;
  P->TxSize = TxSize;
  P->RxBuf = static_cast<uint8_t*>(rx);
  P->TxBuf = static_cast<uint8_t*>(tx);

  // Has to come before the table reads below, as it may move COM3 or COM4.
  if (ComNum == 2 || ComNum == 3) ApplyCom34Placement(ComNum);
  P->IoBase = ComBaseTable[ComNum];
  P->IntVector = ComVectorTable[ComNum];
  P->ComNum = ComNum;
  if (!UartPresent(P->IoBase)) {
    FreePort(P);
    CommStatus = kErrNoUart;
    return;
  }
  // Saved before the port is reprogrammed, so that closing can put back the chip's registers and
  // the old vector.
  UartSaveRegisters(P, P->SavedState);

  int slot = 0;
  // Takes the lowest index free in both PortTable and the entry flags, which keeps the two numbers
  // equal.
  for (int k = 1; k <= kUartPorts && !slot; ++k)
    if (PortTable[k] == nullptr && !g_entry_taken[k]) slot = k;
  if (!slot) {
    FreePort(P);
    CommStatus = kErrNoEntry;
    return;
  }
  P->TableSlot = P->IntEntry = uint8_t(slot);
  g_entry_taken[slot] = 1;
  PortTable[slot] = P;

  P->RxPut = P->RxTake = P->RxBuf;
  P->RxEnd = P->RxBuf + RxSize;
  P->TxPut = P->TxTake = P->TxBuf;
  P->TxEnd = P->TxBuf + TxSize;
  P->XonChar = 0x11;
  P->XoffChar = 0x13;
  P->RxBuffered = 1;
  P->TxBuffered = 1;
  P->TxIdle = 1;
  P->TxIntOn = 0;
  P->OptionBits = kDefaultOptions;
  P->CloseProc = UartClosePort;
  P->ErrorHook = NoErrorHook;
  P->ErrorHookData = nullptr;
  P->AbortCheck = NoAbort;

  // Decides whether ServicePort toggles IER at its end; on an 8250B it does not.
  P->SkipIerKick = UartType(P->IoBase, false) == kUart8250B;
  UartGetLineParams(P, P->Baud, P->Parity, P->DataBits, P->StopBits, true);
  P->LcrValue = 0;
  bool dtr, rts;
  // Called for its side effect: it loads McrValue from the chip. The suspend below writes that
  // copy back without OUT2, so DTR and RTS keep their present levels.
  UartGetModemLines(P, dtr, rts);
  P->IrqLine = ComIrqTable[ComNum];
  // Quiets the chip and masks its IRQ while the vector still points at the old handler; the resume
  // then hooks the new one.
  UartSuspendPort(P, false);
  UartResumePort(P, true);
}

// Opens as is, then applies the line settings. If those are refused the port is taken down again
// and P is null.
void UartOpenPortWithLine(ComPort*& P, uint8_t ComNum, int32_t Baud, uint8_t Parity,
                          uint8_t DataBits, uint8_t StopBits, uint16_t RxSize, uint16_t TxSize,
                          uint16_t Options) {
  UartOpenPortAsIs(P, ComNum, RxSize, TxSize);
  if (CommStatus != 0) return;
  UartSetLineParams(P, Baud, Parity, DataBits, StopBits);
  if (CommStatus != 0) {
    // Kept aside so that nothing in the teardown can replace the error the caller gets.
    uint16_t error = CommStatus;
    UartSuspendPort(P, true);
    g_entry_taken[P->IntEntry] = 0;
    PortTable[P->TableSlot] = nullptr;
    FreePort(P);
    CommStatus = error;
    return;
  }
  // The protected bit follows the IRQ and was set by UartResumePort, so the caller's value for it
  // is ignored.
  P->OptionBits = uint16_t((Options & ~kOptProtected) | (P->OptionBits & kOptProtected));
  bool up = Options & kOptRaiseOnOpen;
  UartSetModemLines(P, up, up);
}

void UartClosePort(ComPort*& P) {
  if (P == nullptr) return;
  // Clearing P could clear the table entry, so the work goes through this copy.
  ComPort* port = P;  // P may be the port-table entry itself
  uint16_t base = port->IoBase;
  // The vector stays hooked here; both branches below put the saved one back.
  UartSuspendPort(port, false);
  if (port->OptionBits & kOptRestoreChip) {
    UartRestoreRegisters(port, port->SavedState);
  } else {
    pc::InterruptsOff off;
    pc::SetVector(port->IntVector, port->SavedState.Vector);
    port->McrValue = uint8_t(port->McrValue & ~kMcrOut2);
    Out(base, kMcr, port->McrValue);
  }
  if (port->OptionBits & kOptDropOnClose) {
    port->McrValue = 0;
    Out(base, kMcr, 0);
  }
  ClearPending(base);
  // Both indexes are copied out because FreePort releases the record they live in.
  uint8_t entry = port->IntEntry;
  uint8_t slot = port->TableSlot;
  if (entry >= 1 && entry <= kUartPorts) g_entry_taken[entry] = 0;
  FreePort(port);
  P = nullptr;
  if (slot >= 1 && slot <= kPortTableSize) PortTable[slot] = nullptr;
}

// Checks all arguments before touching the chip. A Baud of 0 leaves the divisor alone and changes
// only the frame format.
void UartSetLineParams(ComPort* P, int32_t Baud, uint8_t Parity, uint8_t DataBits,
                       uint8_t StopBits) {
  CommStatus = 0;
  if (Baud != 0 && (Baud < 10 || Baud > kDivisorClock)) {
    ReportPortError(P, kErrBaud + kReported);
    return;
  }
  // Settings outside the tables change nothing (they would index past them).
  if (Parity > 4 || DataBits < 5 || DataBits > 8 || StopBits < 1 || StopBits > 2) {
    ReportPortError(P, kErrRange + kReported);
    return;
  }
  uint16_t base = P->IoBase;
  if (Baud != 0) {
    // 300 baud gives 384 = 0x180, written as low byte 0x80 and high byte 0x01. The lowest rate,
    // 10, gives 11520, which still fits.
    uint16_t divisor = uint16_t(kDivisorClock / Baud);
    pc::InterruptsOff off;
    // LCR bit 7 turns the data and IER addresses into the divisor. An interrupt service running
    // now would read divisor bytes as data, hence interrupts off.
    Out(base, kLcr, 0x80);
    Out(base, kData, uint8_t(divisor));
    Out(base, kIer, uint8_t(divisor >> 8));
    Out(base, kLcr, P->LcrValue);
    P->Baud = Baud;
  }
  P->LcrValue = uint8_t(kParityBits[Parity] | kWordBits[DataBits - 5] | kStopBits[StopBits - 1]);
  Out(base, kLcr, P->LcrValue);
  P->Parity = Parity;
  P->DataBits = DataBits;
  P->StopBits = StopBits;
  // Discards what arrived or was flagged during the rate change and takes a fresh status.
  if (Baud != 0) {
    pc::InterruptsOff off;
    P->LineStatus = In(base, kLsr);
    P->ModemStatus = In(base, kMsr);
    In(base, kData);
    In(base, kIir);
  }
}

// Returns the stored settings, or decodes them from the chip and stores them in the port as well.
void UartGetLineParams(ComPort* P, int32_t& Baud, uint8_t& Parity, uint8_t& DataBits,
                       uint8_t& StopBits, bool FromHardware) {
  if (!FromHardware) {
    Baud = P->Baud;
    Parity = P->Parity;
    DataBits = P->DataBits;
    StopBits = P->StopBits;
    return;
  }
  uint16_t base = P->IoBase;
  uint8_t lcr, lo, hi;
  {
    pc::InterruptsOff off;
    for (int i = 0; i < kLsrPolls && !(In(base, kLsr) & kLsrTxEmpty); ++i) {
    }
    lcr = In(base, kLcr);
    Out(base, kLcr, 0x80);
    lo = In(base, kData);
    hi = In(base, kIer);
    Out(base, kLcr, lcr);
  }
  uint16_t divisor = uint16_t(lo | (hi << 8));
  // A divisor of 0 would divide by zero, so it is reported as 115200.
  int32_t baud = divisor ? kDivisorClock / divisor : kDivisorClock;
  uint8_t parity;
  switch ((lcr >> 3) & 7) {
    case 1:
      parity = 1;
      break;
    case 3:
      parity = 2;
      break;
    case 5:
      parity = 3;
      break;
    case 7:
      parity = 4;
      break;
    default:
      parity = 0;
      break;
  }
  P->Baud = Baud = baud;
  P->DataBits = DataBits = uint8_t((lcr & 3) + 5);
  P->StopBits = StopBits = (lcr & 0x04) ? 2 : 1;
  P->Parity = Parity = parity;
}

// Rebuilds MCR from nothing but these bits. OUT2 is always included, because on a PC it connects
// the chip's interrupt to the bus.
void UartSetModemLines(ComPort* P, bool Dtr, bool Rts) {
  pc::InterruptsOff off;
  P->McrValue = uint8_t(kMcrOut2 | (Dtr ? kMcrDtr : 0) | (Rts ? kMcrRts : 0));
  Out(P->IoBase, kMcr, P->McrValue);
}

void UartGetModemLines(ComPort* P, bool& Dtr, bool& Rts) {
  pc::InterruptsOff off;
  uint8_t mcr = In(P->IoBase, kMcr);
  Dtr = mcr & kMcrDtr;
  Rts = mcr & kMcrRts;
  P->McrValue = mcr;
}

// Holds the line in break for about one character time, using a zero byte as the clock.
void UartSendLineBreak(ComPort* P) {
  uint16_t base = P->IoBase;
  uint8_t lcr = In(base, kLcr);
  pc::InterruptsOff off;
  WaitLineStatus(base, kLsrThrEmpty);
  Out(base, kData, 0);
  // Once the holding register is empty the zero byte is being shifted out, so the break bit goes
  // on now and comes off when the shifter is empty.
  WaitLineStatus(base, kLsrThrEmpty);
  Out(base, kLcr, uint8_t(lcr | 0x40));
  WaitLineStatus(base, kLsrTxEmpty);
  Out(base, kLcr, lcr);
}

// Arms the chip, its IRQ and, if asked, the vector. The IRQ stays masked while the vector changes,
// so no interrupt goes through a half-changed setup.
void UartResumePort(ComPort* P, bool HookVector) {
  uint16_t base = P->IoBase;
  pc::InterruptsOff off;
  P->IerValue = kIerActive;
  Out(base, kIer, 0);
  Out(base, kIer, P->IerValue);
  P->LineStatus = In(base, kLsr);
  P->ModemStatus = In(base, kMsr);
  In(base, kData);
  In(base, kIir);
  P->IrqLine = ComIrqTable[P->ComNum];
  uint16_t mask_port;
  uint8_t bit;
  bool known = IrqMask(P->IrqLine, mask_port, bit);
  if (known) {
    Out(0, mask_port, uint8_t(In(0, mask_port) | bit));
    // ServicePort reads this bit to decide whether the second controller needs an end of interrupt
    // too.
    if (P->IrqLine < 8)
      P->OptionBits = uint16_t(P->OptionBits & ~kOptProtected);
    else
      P->OptionBits = uint16_t(P->OptionBits | kOptProtected);
  }
  if (HookVector) pc::SetVector(P->IntVector, UartEntryPoint(P->IntEntry));
  if (known) {
    Out(0, mask_port, uint8_t(In(0, mask_port) & ~bit));
    // IRQs 8-15 arrive through IRQ 2 of the first controller, so that bit must be open as well.
    if (P->IrqLine >= 8) Out(0, kPic1Mask, uint8_t(In(0, kPic1Mask) & ~0x04));
  }
  P->McrValue = uint8_t(In(base, kMcr) | kMcrOut2);
  Out(base, kMcr, P->McrValue);
  // IER now lacks the transmit interrupt, so the transmitter counts as idle. Otherwise the next
  // UartWriteChar would wait for an interrupt that never comes.
  P->TxIdle = 1;
  P->TxIntOn = 0;
}

// Silences the port from the chip outwards: OUT2, IER, pending sources, then the controller mask.
// The rings and their counts are kept.
void UartSuspendPort(ComPort* P, bool UnhookVector) {
  uint16_t base = P->IoBase;
  pc::InterruptsOff off;
  P->McrValue = uint8_t(P->McrValue & ~kMcrOut2);
  Out(base, kMcr, P->McrValue);
  Out(base, kIer, 0);
  ClearPending(base);
  uint16_t mask_port;
  uint8_t bit;
  if (IrqMask(P->IrqLine, mask_port, bit)) Out(0, mask_port, uint8_t(In(0, mask_port) | bit));
  if (UnhookVector) pc::SetVector(P->IntVector, P->SavedState.Vector);
}

void UartSaveRegisters(ComPort* P, PortSave& Save) {
  uint16_t base = P->IoBase;
  Save.Ier = In(base, kIer);
  Save.Mcr = In(base, kMcr);
  Save.Lcr = In(base, kLcr);
  {
    pc::InterruptsOff off;
    Out(base, kLcr, uint8_t(Save.Lcr | 0x80));
    Save.DivLow = In(base, kData);
    Save.DivHigh = In(base, kIer);
    Out(base, kLcr, Save.Lcr);
  }
  if (UartType(base, false) == kUart16550A) Save.FifoState = In(base, kIir);
  // The vector is found by base address, so the port's row must already be in the table.
  for (int i = 0; i < kUartPorts; ++i)
    if (ComBaseTable[i] == base) Save.Vector = pc::GetVector(ComVectorTable[i]);
}

void UartRestoreRegisters(ComPort* P, const PortSave& Save) {
  uint16_t base = P->IoBase;
  Out(base, kIer, Save.Ier);
  Out(base, kMcr, Save.Mcr);
  {
    pc::InterruptsOff off;
    Out(base, kLcr, uint8_t(Save.Lcr | 0x80));
    Out(base, kData, Save.DivLow);
    Out(base, kIer, Save.DivHigh);
    Out(base, kLcr, Save.Lcr);
  }
  if (UartType(base, false) == kUart16550A) {
    // IIR shows only that the FIFO was on, not its trigger level, so 8 is used.
    if ((Save.FifoState & 0xC0) == 0xC0)
      FifoControl(base, true, 8);
    else
      FifoControl(base, false, 0);
  }
  for (int i = 0; i < kUartPorts; ++i)
    if (ComBaseTable[i] == base) pc::SetVector(ComVectorTable[i], Save.Vector);
}

// Replaces the bits the interrupt service has gathered, and the read clears the error bits in the
// chip.
uint8_t UartReadLineStatus(ComPort* P) {
  P->LineStatus = In(P->IoBase, kLsr);
  return P->LineStatus;
}

uint8_t UartReadModemStatus(ComPort* P) {
  // The interrupt service keeps it; reading is free of chip traffic. The
  // call is still a safe point, so a loop polling carrier lets the machine
  // (and the modem-status interrupt) run.
  if (pc::InterruptsEnabled()) pc::SafePoint();
  return P->ModemStatus;
}

// Zero means "not given". A missing vector or IRQ is derived from the other: IRQ 10 gives vector
// 0x72, and vector 0x0B gives IRQ 3.
void UartSetComAddress(uint8_t ComNum, uint16_t Base, uint8_t Irq, uint8_t Vector) {
  CommStatus = 0;
  if (ComNum >= kUartPorts) {
    CommStatus = kErrRange;
    return;
  }
  if (Base != 0) ComBaseTable[ComNum] = Base;
  if (Irq != 0) {
    ComIrqTable[ComNum] = Irq;
    if (Vector == 0) ComVectorTable[ComNum] = uint8_t(Irq < 8 ? Irq + 8 : Irq + 0x68);
  }
  if (Vector != 0) {
    ComVectorTable[ComNum] = Vector;
    if (Irq == 0) ComIrqTable[ComNum] = uint8_t(Vector <= 0x0F ? Vector - 8 : Vector - 0x68);
  }
  // Any value above 2 makes ApplyCom34Placement leave the tables alone; otherwise the next open
  // would overwrite this setting.
  if (ComNum == 2 || ComNum == 3) Com34Placement = 3;
}

void UseUartDriver() {
  // The initializer is positional, so the order must match the fields of PortDriverSlots.
  PortDriver = PortDriverSlots{
      UartOpenPortWithLine,  UartOpenPortAsIs,       UartClosePort,         UartSetLineParams,
      UartGetLineParams,     UartSetModemLines,      UartGetModemLines,     UartReadChar,
      UartPeekCharAt,        UartWriteChar,          UartKickTransmitter,   UartInputWaiting,
      UartOutputRoom,        UartSendLineBreak,      UartResumePort,        UartSuspendPort,
      UartSaveRegisters,     UartRestoreRegisters,   ReportPortError,       UartReadLineStatus,
      UartReadModemStatus,   UartConfigHardwareFlow, UartHardwareFlowState, UartConfigSoftwareFlow,
      UartSoftwareFlowState, UartSetFlowChars,       UartBufferCounts,      UartPurgeBuffers,
      UartSetComAddress};
}

// Resets the tables to the standard addresses, which discards earlier UartSetComAddress changes.
void InitUartDriver() {
  for (int i = 0; i < kUartPorts; ++i) {
    ComBaseTable[i] = kStdBase[i];
    ComIrqTable[i] = kStdIrq[i];
    ComVectorTable[i] = kStdVector[i];
  }
  Com34Placement = 2;
  UseUartDriver();
  RegisterEntries();
}

}  // namespace kit
