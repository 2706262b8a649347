// The kit's one global record: the settings a door may change before
// DoorStartup, the images of the board's files, and the run-time values of
// the call. It lives in the door's program block, like every kit global.
#pragma once
#include <cstdint>

#include "pc/runtime/runtime.h"
#include "pc/runtime/text_file.h"
#include "support/text.h"

namespace kit {

struct ComPort;     // comm/com_port.h
struct HayesModem;  // modem/hayes_modem.h

constexpr size_t kPceDoorSize = 1704;
constexpr size_t kBoardConfigSize = 15211;
constexpr size_t kConferenceRecSize = 718;

struct DoorState {
  // Settings.
  uint8_t NodeNumber = 0;
  uint8_t FirstSwitch = 1;
  uint8_t BarTextColour = 0;
  uint8_t BarHighlightColour = 4;
  uint8_t BarBackColour = 15;
  uint8_t BarPage = 0;
  uint8_t BarShown = 0;
  uint8_t MacrosOn = 1;
  uint8_t PipeCodesOn = 1;
  uint8_t ColourCodesOn = 1;
  ShortString<79> BoardPath;
  ShortString<79> MsgBaseDir;
  Text BarTitle;
  uint8_t DropFileRead = 0;
  uint8_t SysopKeysOff = 0;
  uint8_t BoardConfigRead = 0;
  uint8_t TimeLimitOn = 1;
  uint8_t TallScreen = 0;
  uint8_t Monochrome = 0;
  uint8_t AnsiOn = 0;
  uint8_t LocalMode = 1;
  uint8_t CarrierWatch = 1;
  uint8_t QuietMode = 0;
  uint8_t KeyFromCaller = 0;
  uint8_t ReportErrors = 1;
  uint16_t InactivityTimeout = 180;
  uint16_t InactivityWarning = 120;
  uint8_t InternalAnsi = 0;
  uint16_t RxBufferSize = 5000;
  uint16_t TxBufferSize = 5000;
  uint8_t IrqVector[14] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x70,
                           0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};  // IRQ 2..15

  // Images of the board's files (layouts in board_files.h).
  uint8_t PceDoor[kPceDoorSize] = {};
  uint8_t BoardConfig[kBoardConfigSize] = {};
  uint8_t ConferenceRec[kConferenceRecSize] = {};

  // Run-time values.
  int16_t MinutesAllowed = 0;
  uint16_t StartHour = 0;
  uint16_t StartMinute = 0;
  uint8_t LocalOutputMode = 0;
  uint8_t StartAttr = 0;
  uint8_t StartMode = 0;
  ComPort* Port = nullptr;
  HayesModem* Modem = nullptr;
  uint8_t UartInUse = 0;
  pc::ExitProcedure SavedExitProc = nullptr;
  pc::TextRec LocalAnsiFile;
};

// The record, built with its defaults in the program block on first use.
DoorState& Door();
// Puts every field back to its default (tests start each case from here).
void ResetDoorState();

}  // namespace kit
