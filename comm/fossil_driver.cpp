/*
 * Turns port operations into int 14h calls. They all go through FossilCall and the shared register
 * block FossilRegs: a method loads its arguments there, FossilCall adds the function number and
 * the port, and the answer must be read from the block before another call overwrites it. Opening
 * comes first, since it creates the ComPort record and enters it in PortTable; the methods that
 * take a port work on that record. What the driver doesn't report, such as the word format, is
 * remembered there. Failures reach the caller through CommStatus.
 */
#include "comm/fossil_driver.h"

#include <new>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/dos/memory.h"
#include "pc/runtime/program_global.h"

namespace kit {
namespace {

// FOSSIL functions.
constexpr uint8_t kFnSetLine = 0x00, kFnTransmitWait = 0x01, kFnReceiveWait = 0x02,
                  kFnStatus = 0x03, kFnInit = 0x04, kFnDeinit = 0x05, kFnDtr = 0x06,
                  kFnPurgeOutput = 0x09, kFnPurgeInput = 0x0A, kFnTransmitNoWait = 0x0B,
                  kFnPeek = 0x0C, kFnFlow = 0x0F, kFnInfo = 0x1B;
// Flow-control bits of function 0Fh.
constexpr uint8_t kFlowObeyXoff = 0x01, kFlowCtsRts = 0x02, kFlowSendXoff = 0x08;
// Masks that take the status images from AH and AL.
constexpr uint8_t kLineStatusMask = 0xFF, kModemStatusMask = 0xFF;

// The index is the code in the top three bits of the line byte, so the entries can't be sorted by
// rate.
constexpr int32_t kBaudOfCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// The information record of function 1Bh, as the driver asks for it.
constexpr uint16_t kInfoRequest = 21;
struct FossilInfoRecord {
  uint8_t Bytes[kInfoRequest];
  // Low byte first: bytes 00h, 04h give 0400h, which is 1024.
  uint16_t Word(int at) const { return uint16_t(Bytes[at] | Bytes[at + 1] << 8); }
};

// The register block of every call.
pc::Registers FossilRegs;

FossilInfoRecord& InfoRecord() {
  return pc::ProgramGlobal<FossilInfoRecord>(nullptr, 1);
}

// Sets only AH and DX, so whatever a function needs in AL, BX, CX, ES or DI must be loaded before
// the call.
void FossilCall(uint8_t Function, uint16_t Port) {
  FossilRegs.SetAH(Function);
  FossilRegs.DX = Port;
  pc::Intr(0x14, FossilRegs);
}

// Meaningful only straight after a call that answers with the status in AX, here functions 03h and
// 01h.
void TakeStatus(ComPort* P) {
  P->LineStatus = uint8_t(FossilRegs.AH() & kLineStatusMask);
  P->ModemStatus = uint8_t(FossilRegs.AL() & kModemStatusMask);
}

void FossilStatus(ComPort* P) {
  FossilCall(kFnStatus, P->ComNum);
  TakeStatus(P);
}

// Function 1Bh into the information record, pre-filled with FFh.
const FossilInfoRecord& FossilInfo(ComPort* P) {
  FossilInfoRecord& info = InfoRecord();
  // Bytes the driver doesn't write stay FFh. If it writes none, each size and free count reads
  // 65535 and FossilBufferCounts finds nothing used.
  for (uint8_t& b : info.Bytes) b = 0xFF;
  pc::FarPtr at = pc::Mem().FarOf(info.Bytes);
  FossilRegs.CX = kInfoRequest;
  FossilRegs.ES = at.Seg;
  FossilRegs.DI = at.Ofs;
  FossilCall(kFnInfo, P->ComNum);
  return info;
}

// The software-flow bits of function 0Fh for a SwFlowMode.
uint8_t SoftwareFlowBits(uint8_t Mode) {
  uint8_t al = 0;
  if (Mode & kObeyXoff) al |= kFlowObeyXoff;
  if (Mode & kSendXoff) al |= kFlowSendXoff;
  return al;
}

void SetFlow(ComPort* P, uint8_t Bits) {
  FossilRegs.SetAL(Bits);
  FossilCall(kFnFlow, P->ComNum);
}

void FreeRecord(ComPort*& P) {
  void* rec = P;
  FreeChecked(rec, sizeof(ComPort));
  P = nullptr;
}

}  // namespace

// Dividing both rates by 10 drops the last digit, so 9600 to 9609 all give code 7.
int BaudCode(int32_t Baud) {
  for (int code = 0; code < 8; ++code)
    if (kBaudOfCode[code] / 10 == Baud / 10) return code;
  return -1;
}

void FossilOpenPortAsIs(ComPort*& P, uint8_t ComNum, uint16_t, uint16_t) {
  CommStatus = 0;
  // BX can carry an optional request to function 04h, so a value left by an earlier call is
  // cleared.
  FossilRegs.BX = 0;
  FossilCall(kFnInit, ComNum);
  if (FossilRegs.AX != kFossilSignature) {
    CommStatus = kErrNoFossil;
    return;
  }
  void* rec = nullptr;
  if (!AllocChecked(rec, sizeof(ComPort))) {
    P = nullptr;
    CommStatus = kErrNoMemory;
    return;
  }
  int slot = 0;
  // Takes the first free entry from 9 up. Entry 0 never holds a port, so slot 0 can mean that none
  // was found.
  for (int k = 9; k <= kPortTableSize && !slot; ++k)
    if (PortTable[k] == nullptr) slot = k;
  if (!slot) {
    // The record was allocated first, so a full table has to hand it back.
    FreeChecked(rec, sizeof(ComPort));
    P = nullptr;
    CommStatus = kErrNoEntry;
    return;
  }
  // The heap block is raw memory; the empty braces also give the fields not set below their
  // initial values.
  P = new (rec) ComPort{};
  P->TableSlot = uint8_t(slot);
  PortTable[slot] = P;
  P->ComNum = ComNum;
  P->XonChar = 0x11;
  P->XoffChar = 0x13;
  P->OptionBits = kDefaultOptions | kFossilOptions;
  P->TxIdle = 1;
  P->RxSize = 0xFFFF;
  P->TxSize = 0xFFFF;
  // CloseAllPorts uses the procedure held in the record, so this port is closed here even if
  // PortDriver has since been filled by another driver.
  P->CloseProc = FossilClosePort;
  P->ErrorHook = NoErrorHook;
  P->AbortCheck = NoAbort;
  // Fills the record's own line fields from the driver and leaves CommStatus at 0.
  FossilGetLineParams(P, P->Baud, P->Parity, P->DataBits, P->StopBits, true);
}

void FossilOpenPortWithLine(ComPort*& P, uint8_t ComNum, int32_t Baud, uint8_t Parity,
                            uint8_t DataBits, uint8_t StopBits, uint16_t RxSize, uint16_t TxSize,
                            uint16_t Options) {
  FossilOpenPortAsIs(P, ComNum, RxSize, TxSize);
  if (CommStatus != 0) return;
  FossilSetLineParams(P, Baud, Parity, DataBits, StopBits);
  if (CommStatus != 0) {
    uint16_t code = CommStatus;
    // The table entry goes first, because TableSlot can't be read once the record is freed.
    PortTable[P->TableSlot] = nullptr;
    FreeRecord(P);
    CommStatus = code;
    return;
  }
  // The caller decides the ordinary options; the protected bits stay as the open set them.
  P->OptionBits = uint16_t((Options & ~kOptProtected) | (P->OptionBits & kOptProtected));
}

void FossilClosePort(ComPort*& P) {
  if (P == nullptr) return;
  ComPort* port = P;  // P may be the port-table entry itself
  // The slot and ComNum are read before FreeRecord releases the record. Afterwards both P and the
  // table entry are cleared, as the caller may hold a pointer of its own.
  uint8_t slot = port->TableSlot;
  FossilCall(kFnDeinit, port->ComNum);
  FreeRecord(port);
  P = nullptr;
  if (slot >= 1 && slot <= kPortTableSize) PortTable[slot] = nullptr;
}

void FossilSetLineParams(ComPort* P, int32_t Baud, uint8_t Parity, uint8_t DataBits,
                         uint8_t StopBits) {
  CommStatus = 0;
  // Baud 0 keeps the rate: the recorded one is sent again, and P->Baud isn't written at the end.
  int code = Baud == 0 ? BaudCode(P->Baud) : BaudCode(Baud);
  if (Baud == 0 && code < 0) code = 0;
  if (code < 0) {
    ReportPortError(P, kErrBaud);
    return;
  }
  uint8_t parity_code;
  // Parity 0, 1 and 2 (none, odd, even) become field values 0, 1 and 3; other numbers are refused
  // before anything is sent.
  switch (Parity) {
    case 0:
      parity_code = 0;
      break;
    case 1:
      parity_code = 1;
      break;
    case 2:
      parity_code = 3;
      break;
    default:
      ReportPortError(P, kErrFossilParity);
      return;
  }
  // Outside these the line byte would carry into its neighbouring fields.
  if (DataBits < 5 || DataBits > 8 || StopBits < 1 || StopBits > 2) {
    ReportPortError(P, kErrRange + kReported);
    return;
  }
  // Baud code in bits 5-7, parity in 3-4, stop bits in 2, data bits in 0-1. 9600, no parity, 8
  // data, 1 stop: 7*32 + 0 + 0 + 3 = E3h. 2400, even, 7 data, 1 stop: 5*32 + 3*8 + 0 + 2 = BAh.
  FossilRegs.SetAL(uint8_t(code * 32 + parity_code * 8 + (StopBits - 1) * 4 + (DataBits - 5)));
  FossilRegs.SetAH(kFnSetLine);
  // Kept to compare with the answer: AX coming back unchanged counts as a failed call, and the
  // record then keeps its old values.
  uint16_t sent = FossilRegs.AX;
  FossilCall(kFnSetLine, uint16_t(P->ComNum & 7));
  if (FossilRegs.AX == sent) {
    ReportPortError(P, kErrFossilLine);
    return;
  }
  if (Baud != 0) P->Baud = Baud;
  P->Parity = Parity;
  P->DataBits = DataBits;
  P->StopBits = StopBits;
}

void FossilGetLineParams(ComPort* P, int32_t& Baud, uint8_t& Parity, uint8_t& DataBits,
                         uint8_t& StopBits, bool FromHardware) {
  CommStatus = 0;
  if (!FromHardware) {
    Baud = P->Baud;
    Parity = P->Parity;
    DataBits = P->DataBits;
    StopBits = P->StopBits;
    return;
  }
  const FossilInfoRecord& info = FossilInfo(P);
  // The top three bits of byte 18 hold the baud code: E3h >> 5 is 7, which is 9600.
  Baud = kBaudOfCode[info.Bytes[18] >> 5];
  Parity = 0;  // the FOSSIL does not report the word format
  DataBits = 8;
  StopBits = 1;
}

// Only DTR is sent, but both wishes are stored, because DriveDtr and DriveRts read McrValue to
// repeat the line they don't mean to change.
void FossilSetModemLines(ComPort* P, bool Dtr, bool Rts) {
  CommStatus = 0;
  FossilRegs.SetAL(Dtr ? 1 : 0);
  FossilCall(kFnDtr, P->ComNum);
  // RTS belongs to the FOSSIL's flow control; only its wish is recorded.
  P->McrValue = uint8_t((Dtr ? kMcrDtr : 0) | (Rts ? kMcrRts : 0));
}

void FossilGetModemLines(ComPort* P, bool& Dtr, bool& Rts) {
  CommStatus = 0;
  Dtr = true;
  Rts = true;
  ReportPortError(P, kErrFossilUnsupp + kReported);
}

void FossilReadChar(ComPort* P, uint8_t& C) {
  CommStatus = 0;
  // Function 02h waits for a character, so it is called only when the status shows one ready. With
  // no input C is left untouched.
  if (!FossilInputWaiting(P)) {
    ReportPortError(P, kErrEmpty + kReported);
    return;
  }
  FossilCall(kFnReceiveWait, P->ComNum);
  if ((FossilRegs.AH() & 7) == 7) {
    C = 255;
    ReportPortError(P, kErrTimeout + kReported);
    return;
  }
  C = FossilRegs.AL();
  P->LineStatus = uint8_t(FossilRegs.AH() & kLineStatusMask);
}

void FossilPeekCharAt(ComPort* P, uint8_t& C, uint16_t Index) {
  CommStatus = 0;
  // Index counts from 1 and function 0Ch shows only the next character, so every other index is
  // refused.
  if (Index != 1) {
    C = 255;
    ReportPortError(P, kErrRequest + kReported);
    return;
  }
  FossilCall(kFnPeek, P->ComNum);
  if (FossilRegs.AH() == 0xFF) {
    ReportPortError(P, kErrEmpty + kReported);
    return;
  }
  C = FossilRegs.AL();
  P->LineStatus = uint8_t(FossilRegs.AH() & kLineStatusMask);
}

void FossilWriteChar(ComPort* P, uint8_t C) {
  CommStatus = 0;
  FossilRegs.SetAL(C);
  // With kOptFossilWait the call holds until the driver takes the character. Without it the call
  // returns at once, and AX = 0 means the character was not accepted.
  if (P->OptionBits & kOptFossilWait) {
    FossilCall(kFnTransmitWait, P->ComNum);
    TakeStatus(P);
    return;
  }
  FossilCall(kFnTransmitNoWait, P->ComNum);
  if (FossilRegs.AX == 0) ReportPortError(P, kErrLost + kReported);
}

// Asks the driver afresh each time, which also updates LineStatus and ModemStatus in the record.
bool FossilInputWaiting(ComPort* P) {
  FossilStatus(P);
  return P->LineStatus & kLsrDataReady;
}

bool FossilOutputRoom(ComPort* P) {
  FossilStatus(P);
  return P->LineStatus & kLsrThrEmpty;
}

void FossilSendLineBreak(ComPort* P) {
  ReportPortError(P, kErrFossilUnsupp + kReported);
}

// The FOSSIL keeps the port across a DOS shell: nothing to suspend or save.
void FossilResumePort(ComPort*, bool) {
  CommStatus = 0;
}
void FossilSuspendPort(ComPort*, bool) {
  CommStatus = 0;
}
void FossilSaveRegisters(ComPort*, PortSave&) {
  CommStatus = 0;
}
void FossilRestoreRegisters(ComPort*, const PortSave&) {
  CommStatus = 0;
}

uint8_t FossilReadLineStatus(ComPort* P) {
  FossilStatus(P);
  return P->LineStatus;
}

uint8_t FossilReadModemStatus(ComPort* P) {
  FossilStatus(P);
  return P->ModemStatus;
}

void FossilConfigHardwareFlow(ComPort* P, bool Enable, uint16_t, uint16_t, uint16_t Lines) {
  CommStatus = 0;
  uint8_t al = 0;
  if (Enable) {
    // The FOSSIL holds the peer with RTS and obeys CTS; nothing else.
    if ((Lines & (kHoldWithRts | kObeyCts)) != (kHoldWithRts | kObeyCts)) {
      ReportPortError(P, kErrRequest);
      return;
    }
    al = kFlowCtsRts;
  }
  // Function 0Fh gets all the flow bits at once, so the software bits are merged in; sending
  // CTS/RTS alone would drop XON/XOFF.
  SetFlow(P, uint8_t(al | SoftwareFlowBits(P->SwFlowMode)));
  // Only an on/off flag here; FossilConfigSoftwareFlow reads it to keep CTS/RTS in force.
  P->HwRxLines = Enable ? 1 : 0;
}

// Tells whether flow control is configured, not whether the driver is holding data at the moment.
uint8_t FossilHardwareFlowState(ComPort* P) {
  return P->HwRxLines ? kFlowIdle : kFlowOff;
}

void FossilConfigSoftwareFlow(ComPort* P, bool Enable, uint16_t, uint16_t, uint16_t Mode) {
  CommStatus = 0;
  uint8_t hw = P->HwRxLines ? kFlowCtsRts : 0;
  if (Enable) {
    SetFlow(P, uint8_t(SoftwareFlowBits(uint8_t(Mode)) | hw));
    // Remembered so that a later hardware flow change can send these bits again.
    P->SwFlowMode = uint8_t(Mode);
  } else {
    SetFlow(P, hw);
    P->SwFlowMode = 0;
  }
}

uint8_t FossilSoftwareFlowState(ComPort* P) {
  return P->SwFlowMode ? kFlowIdle : kFlowOff;
}

void FossilSetFlowChars(ComPort* P, uint8_t, uint8_t, bool) {
  ReportPortError(P, kErrFossilUnsupp + kReported);
}

void FossilBufferCounts(ComPort* P, uint16_t& RxFree, uint16_t& TxFree, uint16_t& RxUsed,
                        uint16_t& TxUsed) {
  CommStatus = 0;
  const FossilInfoRecord& info = FossilInfo(P);
  // Words 8 and 10 are the input buffer's size and free space, 12 and 14 the same for output.
  uint16_t rx_size = info.Word(8), rx_free = info.Word(10);
  uint16_t tx_size = info.Word(12), tx_free = info.Word(14);
  // A free count above the size would make the used count wrap.
  RxFree = rx_free;
  RxUsed = rx_free > rx_size ? 0 : uint16_t(rx_size - rx_free);
  // Without kOptFossilExact TxFree is only a yes or no. With size 1024, 1000 free is 97 percent
  // and gives 65535, while 900 free is 87 percent and gives 0.
  if (P->OptionBits & kOptFossilExact) {
    TxFree = tx_free;
    // With kOptFossilOneByte a single used byte counts as an empty buffer: size 1024 and 1023 free
    // give TxFree 1024 and TxUsed 0.
    if ((P->OptionBits & kOptFossilOneByte) && tx_size > 0 && tx_free == tx_size - 1)
      TxFree = tx_size;
  } else {
    TxFree = tx_size != 0 && uint32_t(tx_free) * 100 / tx_size > 90 ? 0xFFFF : 0;
  }
  TxUsed = tx_free > tx_size ? 0 : uint16_t(tx_size - tx_free);
  if ((P->OptionBits & kOptFossilOneByte) && TxUsed == 1) TxUsed = 0;
}

void FossilPurgeBuffers(ComPort* P, bool Input, bool Output) {
  CommStatus = 0;
  if (Input) FossilCall(kFnPurgeInput, P->ComNum);
  if (Output) FossilCall(kFnPurgeOutput, P->ComNum);
}

void FossilSetComAddress(uint8_t, uint16_t, uint8_t, uint8_t) {
  // There is no port record here, so the code is set directly and no error hook runs.
  CommStatus = kErrFossilUnsupp + kReported;
}

// Switches the table for all later calls at once, whichever port they are for; the CloseProc in an
// open port's record isn't changed.
void UseFossilDriver() {
  PortDriverSlots& d = PortDriver;
  d.OpenPortWithLine = FossilOpenPortWithLine;
  d.OpenPortAsIs = FossilOpenPortAsIs;
  d.ClosePort = FossilClosePort;
  d.SetLineParams = FossilSetLineParams;
  d.GetLineParams = FossilGetLineParams;
  d.SetModemLines = FossilSetModemLines;
  d.GetModemLines = FossilGetModemLines;
  d.ReadChar = FossilReadChar;
  d.PeekCharAt = FossilPeekCharAt;
  d.WriteChar = FossilWriteChar;
  // KickTransmitter (slot 11) stays as it is.
  d.InputWaiting = FossilInputWaiting;
  d.OutputRoom = FossilOutputRoom;
  d.SendLineBreak = FossilSendLineBreak;
  d.ResumePort = FossilResumePort;
  d.SuspendPort = FossilSuspendPort;
  d.SaveRegisters = FossilSaveRegisters;
  d.RestoreRegisters = FossilRestoreRegisters;
  d.ReportPortError = ReportPortError;
  d.ReadLineStatus = FossilReadLineStatus;
  d.ReadModemStatus = FossilReadModemStatus;
  d.ConfigHardwareFlow = FossilConfigHardwareFlow;
  d.HardwareFlowState = FossilHardwareFlowState;
  d.ConfigSoftwareFlow = FossilConfigSoftwareFlow;
  d.SoftwareFlowState = FossilSoftwareFlowState;
  d.SetFlowChars = FossilSetFlowChars;
  d.BufferCounts = FossilBufferCounts;
  d.PurgeBuffers = FossilPurgeBuffers;
  d.SetComAddress = FossilSetComAddress;
}

void InitFossilDriver() {
  UseFossilDriver();
}

}  // namespace kit
