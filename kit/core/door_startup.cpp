#include "kit/core/door_startup.h"

#include <algorithm>
#include <cstdint>

#include "comm/com_port.h"
#include "comm/comm_utils.h"
#include "comm/fossil_driver.h"
#include "comm/uart_driver.h"
#include "kit/core/board_files.h"
#include "kit/core/door_exit.h"
#include "kit/core/door_state.h"
#include "kit/core/switches.h"
#include "modem/hayes_modem.h"
#include "pc/console/console.h"
#include "pc/console/terminal.h"
#include "pc/core/cpu.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/serial.h"
#include "support/format.h"

namespace kit {
namespace {

constexpr int kMinutesPerDay = 24 * 60;

void CurrentTime(uint16_t& hour, uint16_t& minute) {
  pc::Registers r;
  r.SetAH(0x2C);
  pc::Intr(0x21, r);
  hour = r.CH();
  minute = r.CL();
}

// The six colour sequences of a board without its configuration file.
void DefaultColourSequences() {
  const uint8_t colours[6] = {7, 9, 15, 1, 14, 11};
  for (int slot = 0; slot < 6; ++slot)
    express_cfg::kColourStrings[slot].Set((SgrForeground(colours[slot]) + "m").View());
}

}  // namespace

int16_t MinutesLeftAt(uint16_t hour, uint16_t minute) {
  const DoorState& d = Door();
  // Minutes since the start, across midnight (a call lasts at most a day).
  int elapsed = (int(hour) * 60 + minute) - (int(d.StartHour) * 60 + d.StartMinute);
  if (elapsed < 0) elapsed += kMinutesPerDay;
  // The drop file's field is a 16-bit integer: a value past its ends stays at
  // the end rather than wrapping to the other sign.
  return int16_t(std::clamp(int(d.MinutesAllowed) - elapsed, int(INT16_MIN), int(INT16_MAX)));
}

int16_t MinutesLeft() {
  uint16_t hour, minute;
  CurrentTime(hour, minute);
  return MinutesLeftAt(hour, minute);
}

void DoorStartup() {
  DoorState& d = Door();
  d.SavedExitProc = pc::ExitProc();
  pc::ExitProc() = DoorExitProc;
  pc::SetSignalEnding(SignalEnding);

  d.StartAttr = pc::console::TextAttr();
  d.StartMode = uint8_t(pc::console::LastMode() & 0xFF);
  if (d.StartMode == 7) d.Monochrome = 1;

  ParseSwitches();

  if (d.Monochrome) {
    d.BarBackColour = 15;
    d.BarTextColour = 0;
    d.BarHighlightColour = 0;
  }

  if (!d.DropFileRead || !d.BoardConfigRead) {
    d.LocalMode = 1;
    d.CarrierWatch = 0;
  }
  if (d.LocalMode) {
    d.CarrierWatch = 0;
  } else {
    OpenCallerPort();
  }

  if (!d.BoardConfigRead) DefaultColourSequences();
}

void OpenCallerPort() {
  DoorState& d = Door();
  d.Port = nullptr;
  if (pcedoor::PortType.Get() == pcedoor::kFossilPortType) {
    UseFossilDriver();
    d.UartInUse = 0;
  } else {
    UseUartDriver();
    d.UartInUse = 1;
  }
  uint8_t com_port = pcedoor::ComPortNumber.Get();
  // A port number outside COM1..COM8 would index past the address tables;
  // the open refuses it with the port layer's own code.
  uint8_t com_num = uint8_t(com_port - 1);

  uint8_t irq = express_cfg::PortIrq.Get();
  uint16_t base = express_cfg::PortBaseAddress.Get();
  // IRQ 0 and 1 have no entry in IrqVector; they are the timer's and the
  // keyboard's, so their BIOS vectors 08h and 09h stand in. A byte above 15
  // names no IRQ line at all: the port keeps its standard address.
  if (irq != 0 && irq <= 15 && base != 0 && d.UartInUse && com_num < 8) {
    uint8_t vector = irq >= 2 ? d.IrqVector[irq - 2] : uint8_t(0x08 + irq);
    PortDriver.SetComAddress(com_num, base, irq, vector);
  }
  if (d.UartInUse && com_num < 8) {
    uint16_t uart = ComBaseTable[com_num];
    UartType(uart, false);
    if (!FifoIsOn(uart)) FifoControl(uart, true, 8);
  }

  // A port the machine has no wire for sees no carrier: the sysop's log says why.
  if (com_port >= 1 && com_port <= 8 && !pc::ComLine(com_port))
    pc::WriteStderrLine("VARNOK 2.67: COM" + std::to_string(com_port) +
                        " of the drop file has no wire (DOORPC_COM" + std::to_string(com_port) +
                        " is not set)");
  PortDriver.OpenPortAsIs(d.Port, com_num, d.RxBufferSize, d.TxBufferSize);
  if (GetCommStatus() != 0) FatalError(uint8_t(GetCommStatus() & 0xFF), "Failed to open port...");
  if (d.CarrierWatch && !CarrierPresent(d.Port)) FatalError(99, "No carrier...");
  if (!d.UartInUse) OptionsOn(d.Port, 0xA000);
  DriveDtr(d.Port, true);
  DriveRts(d.Port, true);
  HardwareFlowOn(d.Port, 4000, 500, 10);
  NewModem(d.Modem, d.Port);
  if (OptionsAllOn(d.Port, 0x20)) OptionsOff(d.Port, 0x20);
}

}  // namespace kit
