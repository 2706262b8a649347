// The serial layer: the record of an open port, the table of driver slots
// that the active driver fills, the table of open ports, and the operations
// built on the slots. Every port operation goes through a slot of
// `PortDriver` with the `ComPort` pointer; callers read `CommStatus` right
// after each call (codes that went through `ReportPortError` carry an extra
// 10000, so compare `CommStatus % 10000`).
#pragma once
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "comm/comm_utils.h"
#include "comm/tick_timer.h"
#include "pc/core/memory.h"
#include "support/text.h"

namespace kit {

// --- status codes (CommStatus) ---
constexpr uint16_t kReported = 10000;       // added by ReportPortError callers
constexpr uint16_t kErrNoMemory = 8;        // record or a ring cannot be allocated
constexpr uint16_t kErrNoEntry = 2900;      // no free port-table / interrupt entry
constexpr uint16_t kErrOverrun = 2901;      // receive overrun seen on the line
constexpr uint16_t kErrParity = 2902;       // receive parity error
constexpr uint16_t kErrFraming = 2903;      // receive framing error
constexpr uint16_t kErrLost = 2921;         // input lost (ring full); output ring full
constexpr uint16_t kErrEmpty = 2922;        // nothing to read
constexpr uint16_t kErrTimeout = 2923;      // a wait timed out
constexpr uint16_t kErrShortLine = 2924;    // input ran out before the line was complete
constexpr uint16_t kErrLineTooLong = 2925;  // a line grew past 255 characters
constexpr uint16_t kErrAborted = 2926;      // a wait ended by the port's AbortCheck
constexpr uint16_t kErrNoFossil = 2950;     // no FOSSIL driver installed
constexpr uint16_t kErrFossilLine = 8900;   // the FOSSIL refused the line settings
constexpr uint16_t kErrRange = 8901;        // argument out of range (sizes, thresholds, COM number)
constexpr uint16_t kErrBaud = 8903;         // baud rate not supported
constexpr uint16_t kErrRequest = 8904;      // request the port or arguments cannot satisfy
constexpr uint16_t kErrNoDriver = 8905;     // the slot still holds its default entry
constexpr uint16_t kErrNoUart = 8906;       // no UART answers at the port's address
constexpr uint16_t kErrFossilParity = 8907;  // parity not supported by the FOSSIL
constexpr uint16_t kErrNotBuffered = 8910;   // needs a locally buffered input
constexpr uint16_t kErrFossilUnsupp = 8911;  // operation not supported by the FOSSIL

// --- option bits (ComPort::OptionBits) ---
constexpr uint16_t kOptPartialLine = 0x0001;  // line reads may return an incomplete line
constexpr uint16_t kOptKeepTerm = 0x0002;     // line reads keep the terminator
constexpr uint16_t kOptReserved4 = 0x0004;
constexpr uint16_t kOptIgnoreCase = 0x0008;     // line reads and text waits ignore case
constexpr uint16_t kOptRestoreChip = 0x0010;    // UART close puts back the chip state of the open
constexpr uint16_t kOptDropOnClose = 0x0020;    // UART close drops DTR and RTS
constexpr uint16_t kOptRaiseOnOpen = 0x0040;    // UART open with line raises DTR and RTS
constexpr uint16_t kOptProtected = 0x1000;      // UART: IRQ on the second controller
constexpr uint16_t kOptFossilWait = 0x2000;     // FOSSIL: transmit waiting for room
constexpr uint16_t kOptFossilExact = 0x4000;    // FOSSIL: exact free output space
constexpr uint16_t kOptFossilOneByte = 0x8000;  // FOSSIL: one byte in the output counts as empty
constexpr uint16_t kDefaultOptions = 0x0077;
constexpr uint16_t kFossilOptions = 0xA000;

// --- modem and line status bits ---
constexpr uint8_t kMsrCarrier = 0x80, kMsrRing = 0x40, kMsrDsr = 0x20, kMsrCts = 0x10;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParity = 0x04, kLsrFraming = 0x08,
                  kLsrBreak = 0x10, kLsrThrEmpty = 0x20, kLsrTxEmpty = 0x40;

// --- lines of ConfigHardwareFlow ---
constexpr uint16_t kHoldWithDtr = 0x01, kHoldWithRts = 0x02, kObeyDsr = 0x04, kObeyCts = 0x08,
                   kDtrInverted = 0x10, kRtsInverted = 0x20, kDsrGoLow = 0x40, kCtsGoLow = 0x80;
// --- mode of ConfigSoftwareFlow ---
constexpr uint16_t kSendXoff = 0x01, kObeyXoff = 0x02;

// Flow states of HardwareFlowState / SoftwareFlowState.
constexpr uint8_t kFlowOff = 0, kFlowIdle = 1, kFlowOutputHeld = 2, kFlowPeerHeld = 3,
                  kFlowBothHeld = 4;

// Display names of the UART types and parity codes.
extern const char* const UartTypeNames[5];  // "No UART", "8250B", "8250A/16450", "16550", "16550A"
extern const char* const ParityNames[5];    // "None", "Odd", "Even", "Mark", "Space"

// A UART's registers and the vector of its IRQ, as found (12 bytes).
struct PortSave {
  uint8_t Spare1 = 0;
  uint8_t Ier = 0;
  uint8_t Mcr = 0;
  uint8_t Lcr = 0;
  uint8_t DivLow = 0;
  uint8_t DivHigh = 0;
  uint8_t FifoState = 0;  // IIR as read; bits 7-6 show the FIFO (type 4 only)
  uint8_t Spare2 = 0;
  pc::FarPtr Vector;  // the vector installed for the port's IRQ
};
static_assert(sizeof(PortSave) == 12);

struct ComPort;
using CloseProcFn = void (*)(ComPort*& P);
using ErrorHookFn = void (*)(void* Data, uint16_t& Code);
using AbortCheckFn = bool (*)();

// One open port. Allocated on the program's heap by the driver's open and
// freed by its close. The interrupt service owns RxPut, TxTake and the
// decrement of TxCount; the foreground owns RxTake, TxPut and the decrement
// of RxCount, and changes shared values with interrupts disabled.
struct ComPort {
  uint16_t IoBase;
  uint16_t OptionBits;
  uint16_t RxSize;
  uint16_t RxCount;
  uint16_t TxSize;
  uint16_t TxCount;
  uint16_t RxLost;
  uint16_t SwStopAt;
  uint16_t SwResumeAt;
  uint16_t HwStopAt;
  uint16_t HwResumeAt;
  int32_t Baud;
  uint8_t* RxBuf;
  uint8_t* RxPut;
  uint8_t* RxTake;
  uint8_t* RxEnd;
  uint8_t* TxBuf;
  uint8_t* TxPut;
  uint8_t* TxTake;
  uint8_t* TxEnd;
  uint8_t* StatusBuf;  // room for a per-character line-status ring; never allocated
  uint8_t* StatusPut;
  uint8_t* StatusTake;
  uint8_t* StatusEnd;
  uint8_t ComNum;     // 0 = COM1
  uint8_t IntVector;  // vector of the port's IRQ
  uint8_t IrqLine;    // 0-15
  uint8_t IerValue;
  uint8_t TableSlot;  // entry in PortTable, 1-36
  uint8_t IntEntry;   // interrupt entry, 1-8
  uint8_t ModemStatus;
  uint8_t McrValue;
  uint8_t LineStatus;
  uint8_t LcrValue;
  uint8_t SwFlowMode;
  uint8_t PeerXoff;
  uint8_t OurXoff;
  uint8_t XonChar;
  uint8_t XoffChar;
  uint8_t BreakSeen;
  uint8_t TxIdle;
  uint8_t TxBuffered;
  uint8_t TxIntOn;
  uint8_t RxBuffered;
  uint8_t StatusBuffered;
  uint8_t SkipIerKick;
  uint8_t Parity;
  uint8_t DataBits;
  uint8_t StopBits;
  uint8_t LastRx;
  uint8_t TxHeld;  // 0 sending, 1 held by the peer's modem lines, 2 by its XOFF
  uint8_t HwExpect;
  uint8_t HwWatch;
  uint8_t HwRxLevel;
  uint8_t HwRxLines;
  uint8_t HwRxHeld;
  uint8_t Spare[3];
  CloseProcFn CloseProc;
  ErrorHookFn ErrorHook;
  void* ErrorHookData;
  AbortCheckFn AbortCheck;
  PortSave SavedState;
};
static_assert(std::is_standard_layout_v<ComPort>);

// Defaults every open sets.
void NoErrorHook(void* Data, uint16_t& Code);
bool NoAbort();

// The driver slots, in their fixed order. The active driver fills them all.
struct PortDriverSlots {
  void (*OpenPortWithLine)(ComPort*& P, uint8_t ComNum, int32_t Baud, uint8_t Parity,
                           uint8_t DataBits, uint8_t StopBits, uint16_t RxSize, uint16_t TxSize,
                           uint16_t Options);
  void (*OpenPortAsIs)(ComPort*& P, uint8_t ComNum, uint16_t RxSize, uint16_t TxSize);
  void (*ClosePort)(ComPort*& P);
  void (*SetLineParams)(ComPort* P, int32_t Baud, uint8_t Parity, uint8_t DataBits,
                        uint8_t StopBits);
  void (*GetLineParams)(ComPort* P, int32_t& Baud, uint8_t& Parity, uint8_t& DataBits,
                        uint8_t& StopBits, bool FromHardware);
  void (*SetModemLines)(ComPort* P, bool Dtr, bool Rts);
  void (*GetModemLines)(ComPort* P, bool& Dtr, bool& Rts);
  void (*ReadChar)(ComPort* P, uint8_t& C);
  void (*PeekCharAt)(ComPort* P, uint8_t& C, uint16_t Index);
  void (*WriteChar)(ComPort* P, uint8_t C);
  void (*KickTransmitter)(ComPort* P);
  bool (*InputWaiting)(ComPort* P);
  bool (*OutputRoom)(ComPort* P);
  void (*SendLineBreak)(ComPort* P);
  void (*ResumePort)(ComPort* P, bool HookVector);
  void (*SuspendPort)(ComPort* P, bool UnhookVector);
  void (*SaveRegisters)(ComPort* P, PortSave& Save);
  void (*RestoreRegisters)(ComPort* P, const PortSave& Save);
  void (*ReportPortError)(ComPort* P, uint16_t Code);
  uint8_t (*ReadLineStatus)(ComPort* P);
  uint8_t (*ReadModemStatus)(ComPort* P);
  void (*ConfigHardwareFlow)(ComPort* P, bool Enable, uint16_t StopAt, uint16_t ResumeAt,
                             uint16_t Lines);
  uint8_t (*HardwareFlowState)(ComPort* P);
  void (*ConfigSoftwareFlow)(ComPort* P, bool Enable, uint16_t StopAt, uint16_t ResumeAt,
                             uint16_t Mode);
  uint8_t (*SoftwareFlowState)(ComPort* P);
  void (*SetFlowChars)(ComPort* P, uint8_t XonChar, uint8_t XoffChar, bool ForceResume);
  void (*BufferCounts)(ComPort* P, uint16_t& RxFree, uint16_t& TxFree, uint16_t& RxUsed,
                       uint16_t& TxUsed);
  void (*PurgeBuffers)(ComPort* P, bool Input, bool Output);
  void (*SetComAddress)(uint8_t ComNum, uint16_t Base, uint8_t Irq, uint8_t Vector);
};
static_assert(sizeof(PortDriverSlots) == 29 * sizeof(void (*)()));

// The table of the active driver.
extern PortDriverSlots PortDriver;

// Open ports: entries 1-36 (0 unused), nil when free. UART ports take 1-8,
// FOSSIL ports 9-36.
constexpr int kPortTableSize = 36;
extern ComPort* PortTable[kPortTableSize + 1];

// CommStatus := Code, then the port's ErrorHook (unless it is the default)
// with a copy of Code. Slot 19 of both drivers.
void ReportPortError(ComPort* P, uint16_t Code);

// Called by WaitForText with every character it consumes.
using WaitEchoFn = void (*)(ComPort* P, uint8_t C);
extern WaitEchoFn WaitEchoHook;

// The machine test for the COM3/COM4 placement.
bool IsPs2Machine();

// The layer's exit procedure: closes every port still open.
void CloseAllPorts();

// Start-up of the port table: default slots, empty table, CloseAllPorts
// chained into the exit procedures.
void InitPortLayer();

// All start-up steps of the serial layer, in order: utilities, port table,
// the FOSSIL driver's activation (when given), the UART driver, the timers,
// the port operations. Leaves the UART driver active.
void StartSerialLayer(void (*FossilInit)() = nullptr);

// --- port operations (work the same with either driver) ---

// A set of byte values (terminators of a line read).
struct CharSet {
  uint8_t Bits[32] = {};
  bool Has(uint8_t c) const { return Bits[c >> 3] & (1u << (c & 7)); }
  void Add(uint8_t c) { Bits[c >> 3] = uint8_t(Bits[c >> 3] | (1u << (c & 7))); }
  bool Empty() const {
    for (uint8_t b : Bits)
      if (b) return false;
    return true;
  }
  static CharSet Of(std::string_view chars) {
    CharSet s;
    for (char c : chars) s.Add(uint8_t(c));
    return s;
  }
};

// Letters pair up in either case (and 64/96, 91-94/123-126, 95/127, 96/128).
CharSet FoldCase(CharSet Set);

// True (CommStatus 2923) when T is done, or (2926) when AbortCheck says so.
bool WaitEnded(ComPort* P, const TickTimer& T);
void ReadCharWait(ComPort* P, uint8_t& C, uint16_t Ticks);
void PeekCharWait(ComPort* P, uint8_t& C, uint16_t Index, uint16_t Ticks);
bool LineWaiting(ComPort* P, uint16_t MaxLen, CharSet Terminators);
void ReadLine(ComPort* P, Text& S, uint8_t MaxLen, CharSet Terminators);
void ReadLineWait(ComPort* P, Text& S, uint8_t MaxLen, CharSet Terminators, uint16_t Ticks);
void WaitForText(ComPort* P, const Text& Wanted, uint16_t Ticks);
void PurgeInput(ComPort* P);
void PurgeOutput(ComPort* P);
uint16_t InputCount(ComPort* P);
void DrainOutput(ComPort* P, uint16_t Ticks);
void HardwareFlowOn(ComPort* P, uint16_t StopAt, uint16_t ResumeAt, uint16_t Lines);
void DriveDtr(ComPort* P, bool On);
void DriveRts(ComPort* P, bool On);
uint8_t ModemStatusKeep(ComPort* P, uint8_t KeepMask);
// Cheap (no chip access on a UART port) and kept current by the interrupt
// service, also while output is held; safe to poll in any wait loop.
bool CarrierPresent(ComPort* P);
bool TransmitterEmpty(ComPort* P);
void OptionsOn(ComPort* P, uint16_t Bits);
void OptionsOff(ComPort* P, uint16_t Bits);
bool OptionsAllOn(ComPort* P, uint16_t Bits);

void InitPortOperations();

}  // namespace kit
