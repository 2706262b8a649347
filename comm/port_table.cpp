/*
 * Holds what the drivers share: the slot table PortDriver, the table of open ports and the error
 * report. InitPortLayer gives the slots default procedures, nearly all of which only set
 * kErrNoDriver, and a driver then puts in its own. StartSerialLayer must run before a port is
 * opened, because it empties the port table. At exit CloseAllPorts walks that table and closes
 * each port with the procedure in its record.
 */
#include "comm/com_port.h"

#include "comm/uart_driver.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/runtime/runtime.h"

namespace kit {

const char* const UartTypeNames[5] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};
// Indexed by the parity number that SetLineParams takes; the FOSSIL driver accepts 0 to 2.
const char* const ParityNames[5] = {"None", "Odd", "Even", "Mark", "Space"};

PortDriverSlots PortDriver = {};
// Ports use entries from 1 up, hence the extra element; the loops over open ports skip entry 0.
ComPort* PortTable[kPortTableSize + 1] = {};
WaitEchoFn WaitEchoHook = nullptr;

namespace {

pc::ExitProcedure g_previous_exit = nullptr;

// The default entries: no driver has filled the slot.
void NoOpenWithLine(ComPort*&, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
                    uint16_t) {
  CommStatus = kErrNoDriver;
}
void NoOpenAsIs(ComPort*&, uint8_t, uint16_t, uint16_t) {
  CommStatus = kErrNoDriver;
}
void NoClose(ComPort*&) {
  CommStatus = kErrNoDriver;
}
void NoSetLine(ComPort*, int32_t, uint8_t, uint8_t, uint8_t) {
  CommStatus = kErrNoDriver;
}
void NoGetLine(ComPort*, int32_t&, uint8_t&, uint8_t&, uint8_t&, bool) {
  CommStatus = kErrNoDriver;
}
void NoSetLines(ComPort*, bool, bool) {
  CommStatus = kErrNoDriver;
}
void NoGetLines(ComPort*, bool&, bool&) {
  CommStatus = kErrNoDriver;
}
void NoChar(ComPort*, uint8_t&) {
  CommStatus = kErrNoDriver;
}
void NoPeek(ComPort*, uint8_t&, uint16_t) {
  CommStatus = kErrNoDriver;
}
void NoWrite(ComPort*, uint8_t) {
  CommStatus = kErrNoDriver;
}
void NoPort(ComPort*) {
  CommStatus = kErrNoDriver;
}
bool NoBool(ComPort*) {
  CommStatus = kErrNoDriver;
  return false;
}
uint8_t NoByte(ComPort*) {
  CommStatus = kErrNoDriver;
  return 0;
}
void NoPortFlag(ComPort*, bool) {
  CommStatus = kErrNoDriver;
}
void NoSave(ComPort*, PortSave&) {
  CommStatus = kErrNoDriver;
}
void NoRestore(ComPort*, const PortSave&) {
  CommStatus = kErrNoDriver;
}
void NoFlow(ComPort*, bool, uint16_t, uint16_t, uint16_t) {
  CommStatus = kErrNoDriver;
}
void NoFlowChars(ComPort*, uint8_t, uint8_t, bool) {
  CommStatus = kErrNoDriver;
}
void NoCounts(ComPort*, uint16_t&, uint16_t&, uint16_t&, uint16_t&) {
  CommStatus = kErrNoDriver;
}
void NoPurge(ComPort*, bool, bool) {
  CommStatus = kErrNoDriver;
}
void NoAddress(uint8_t, uint16_t, uint8_t, uint8_t) {
  CommStatus = kErrNoDriver;
}

// The slots are filled by position, so this order must match the members of PortDriverSlots.
// Several share a signature, and swapping two of those would still compile.
void FillDefaultSlots() {
  PortDriver = PortDriverSlots{NoOpenWithLine, NoOpenAsIs, NoClose, NoSetLine, NoGetLine,
                               NoSetLines, NoGetLines, NoChar, NoPeek, NoWrite, NoPort, NoBool,
                               NoBool, NoPort, NoPortFlag, NoPortFlag, NoSave, NoRestore,
                               // Slot 19 is the same in every driver; it is filled from the start
                               // so that an early call cannot jump through nil.
                               ReportPortError, NoByte, NoByte, NoFlow, NoByte, NoFlow, NoByte,
                               NoFlowChars, NoCounts, NoPurge, NoAddress};
}

}  // namespace

void NoErrorHook(void*, uint16_t&) {}
bool NoAbort() {
  return false;
}

void ReportPortError(ComPort* P, uint16_t Code) {
  CommStatus = Code;
  if (P && P->ErrorHook && P->ErrorHook != NoErrorHook) {
    // The hook gets a copy, so changing it has no effect on the reported code.
    uint16_t copy = Code;
    P->ErrorHook(P->ErrorHookData, copy);
  }
  // Set again because the hook may itself call port operations, which reset CommStatus.
  CommStatus = Code;
}

bool IsPs2Machine() {
  uint8_t model = pc::Mem().Byte(pc::kRomSeg, 0xFFFE);
  if (model > 0xFC) return false;  // PC, XT, PCjr
  pc::Registers r;
  r.SetAH(0xC0);
  // Zeroed so that a call which returns no table address can be recognised by ES:BX still being 0.
  r.ES = 0;
  r.BX = 0;
  pc::Intr(0x15, r);
  if (r.Carry() || (r.ES == 0 && r.BX == 0)) return false;
  uint8_t table_model = pc::Mem().Byte(r.ES, uint16_t(r.BX + 2));
  uint8_t submodel = pc::Mem().Byte(r.ES, uint16_t(r.BX + 3));
  if (submodel & 0x80) return false;
  // Model FCh is shared with the AT, so the submodel decides: FCh with 1 is false, FCh with 4 is
  // true. A model below FCh, such as F8h, is true at once.
  return table_model < 0xFC || (table_model == 0xFC && submodel > 3);
}

void CloseAllPorts() {
  // The earlier exit procedure is put back first, so the chain goes on even if a close stops the
  // program.
  pc::ExitProc() = g_previous_exit;
  for (int i = 1; i <= kPortTableSize; ++i) {
    if (PortTable[i] == nullptr) continue;
    CloseProcFn close = PortTable[i]->CloseProc;
    // The entry itself is passed by reference, so the close procedure may clear it.
    if (close) close(PortTable[i]);
    PortTable[i] = nullptr;  // a close that failed must not leave a dangling entry
  }
}

void InitPortLayer() {
  FillDefaultSlots();
  for (ComPort*& entry : PortTable) entry = nullptr;
  WaitEchoHook = nullptr;
  // On a second start CloseAllPorts is already installed; saving it as its own predecessor would
  // make the exit chain loop.
  if (pc::ExitProc() != CloseAllPorts) {
    g_previous_exit = pc::ExitProc();
    pc::ExitProc() = CloseAllPorts;
  }
}

void StartSerialLayer(void (*FossilInit)()) {
  InitCommUtilities();
  // Must come before the drivers' start-up, since it overwrites all slots with the defaults.
  InitPortLayer();
  if (FossilInit) FossilInit();
  InitUartDriver();
  InitTickTimers();
  InitPortOperations();
}

}  // namespace kit
