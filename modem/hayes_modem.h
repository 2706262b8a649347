// The Hayes modem object: laid over an open port, it builds "AT" commands
// from its command table, sends them at a measured pace, reads the modem's
// result in words or in numbers, turns it into a result number, a speed and
// a status, and hangs the line up.
#pragma once
#include <cstdint>

#include "support/text.h"

namespace kit {

struct ComPort;

// Module defaults shared by every modem.
constexpr uint16_t kResultTicks = 182;       // 10 s
constexpr uint16_t kLongResultTicks = 1092;  // 60 s
constexpr uint16_t kPauseTicks = 2;
constexpr char kSpeedEnd = '/';
constexpr uint16_t kHangUpDropTicks = 8;
constexpr uint16_t kCharDelayMs = 10;
constexpr uint16_t kEscapeGuardTicks = 27;

constexpr size_t kModemRecordSize = 654;
constexpr uint16_t kCommandTableSize = 110;
constexpr uint16_t kResponseTableSize = 120;
constexpr uint16_t kCodeTableSize = 60;

// Command flags.
constexpr uint8_t kCmdPrefix = 0x01;  // CommandPrefix in front
constexpr uint8_t kCmdEnd = 0x02;     // CommandEnd appended (unless the text holds a CR)
constexpr uint8_t kCmdLong = 0x04;    // wait LongResultTicks for the result
constexpr uint8_t kCmdDial = 0x08;

// Command ids.
constexpr uint8_t kCmdAnswer = 1;
constexpr uint8_t kCmdRepeat = 2;
constexpr uint8_t kCmdDialId = 4;
constexpr uint8_t kCmdEcho = 5;
constexpr uint8_t kCmdHangUp = 7;
constexpr uint8_t kCmdVerbal = 14;
constexpr uint8_t kCmdReset = 16;
constexpr uint8_t kCmdEscape = 21;

// Result numbers.
constexpr uint8_t kResultOk = 0;
constexpr uint8_t kResultConnect = 1;
constexpr uint8_t kResultRing = 2;
constexpr uint8_t kResultNoCarrier = 3;
constexpr uint8_t kResultError = 4;
constexpr uint8_t kResultNoDialTone = 6;
constexpr uint8_t kResultBusy = 7;
constexpr uint8_t kResultNoAnswer = 8;
constexpr uint8_t kResultUnknown = 99;

// Status codes of the unit (CommStatus).
constexpr uint16_t kStatusConnect = 9941;
constexpr uint16_t kStatusOther = 9940;
constexpr uint16_t kStatusBadCommand = 12931;
constexpr uint16_t kStatusPauseAborted = 12926;
constexpr uint16_t kStatusBadResult = 19940;
constexpr uint16_t kStatusNoMemory = 8;

struct HayesModem {
  ComPort* ModemPort;
  ShortString<255> LineBuffer;
  uint8_t VerbalResults;
  uint8_t RegisterDefaults[13][3];  // S0..S12: low bound, high bound, value
  uint8_t WaitForResult;
  char ResponseStart;
  char LineEnd;
  char SpeedEnd;
  uint16_t ResultTicks;
  uint16_t LongResultTicks;
  uint16_t PauseTicks;
  ShortString<10> CommandPrefix;
  char CommandEnd;
  uint16_t CommandFlags;
  ShortString<255> LastResponse;
  int16_t LastCode;
  ShortString<10> CorrectionTag;
  uint8_t ErrorCorrected;
  const uint8_t* CommandTable;
  uint16_t CommandTableSize;
  const uint8_t* ResponseTable;
  uint16_t ResponseTableSize;
  const uint8_t* CodeTable;
  uint16_t CodeTableSize;
  int32_t ConnectSpeed;
};
static_assert(sizeof(HayesModem) <= kModemRecordSize);

// Creates a modem over `port` (CommStatus 8, modem nil, when memory is short).
void NewModem(HayesModem*& modem, ComPort* port);
// Frees the record; the caller's own pointer keeps its value.
void DisposeModem(HayesModem* modem);

// Hangs up: by dropping DTR for HangUpDropTicks, or by the escape and "ATH".
void ModemHangUp(HayesModem* modem, int16_t number, bool drop_dtr);
// The escape to command mode: guard time, "+++", guard time, its echo.
void ModemEscape(HayesModem* modem);
// Sends the command with that id, its number (when >= 0) appended.
void ModemSendCommand(HayesModem* modem, uint8_t id, int32_t number);
void ModemSendAndWait(HayesModem* modem, const Text& text);
void ModemSendText(HayesModem* modem, const Text& text);
void ModemReadResponse(HayesModem* modem, Text& text, int16_t& code, uint16_t ticks);
void ModemGetResult(HayesModem* modem, uint16_t ticks);

uint8_t MatchResponse(const HayesModem* modem, const Text& text);
int32_t ParseConnectSpeed(const HayesModem* modem, const Text& text);
uint16_t ResultStatus(uint8_t result);
int32_t CodeSpeed(uint16_t value);

}  // namespace kit
