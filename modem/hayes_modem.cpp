/*
 * Carries one exchange at a time over the modem's port: a command is found by id, built in
 * LineBuffer and sent, and its answer is read, matched and turned into a status. ModemSendCommand
 * goes through ModemSendAndWait to ModemSendText and ModemGetResult, which share CommandFlags,
 * WaitForResult and VerbalResults in the record. Outcomes are left in the comm status, where 9941
 * (connected) and 9942 (ring) are nonzero without being failures.
 */
#include "modem/hayes_modem.h"

#include <cstring>
#include <new>

#include "comm/com_port.h"
#include "pc/core/pump.h"
#include "pc/dos/memory.h"
#include "pc/runtime/program_global.h"

namespace kit {
namespace {

struct CommandDef {
  uint8_t id;
  const char* text;
  uint8_t flags;
};

// Flags 0x03 ask for the prefix and the end character, 0x07 adds the long wait and 0x0F the dial
// bit as well. Two entries share the text "S", so only the id tells them apart.
constexpr CommandDef kCommands[] = {
    {1, "A", 0x07},  {2, "A/", 0x00}, {3, "C", 0x03},   {4, "D", 0x0F},   {5, "E", 0x03},
    {6, "F", 0x03},  {7, "H", 0x03},  {8, "M", 0x03},   {9, "O", 0x03},   {10, "Q", 0x03},
    {11, "S", 0x03}, {12, "S", 0x03}, {13, "P", 0x03},  {14, "V", 0x03},  {15, "X", 0x03},
    {16, "Z", 0x03}, {17, "T", 0x03}, {19, "&C", 0x03}, {20, "&D", 0x03}, {21, "+++", 0x00},
};

struct ResponseDef {
  const char* text;
  uint8_t result;
};

// These are searched for anywhere in the modem's line, so "NO DIAL" also covers "NO DIALTONE".
constexpr ResponseDef kResponses[] = {
    {"CONNECT", 1}, {"NO CARRIER", 3}, {"ERROR", 4}, {"NO DIAL", 6}, {"NO TONE", 6},
    {"BUSY", 7},    {"NO ANSWER", 8},  {"VOICE", 9}, {"RING", 2},    {"OK", 0},
};

struct CodeDef {
  uint8_t code;
  uint16_t value;
  uint8_t result;
};

// Code 0 has to stay first: FindCode takes a zero code anywhere later as the end.
constexpr CodeDef kCodes[] = {
    {0, 0x0000, 0}, {1, 0x0002, 1},  {2, 0x0000, 2},  {3, 0x0000, 3},
    {4, 0x0000, 4}, {5, 0x0008, 1},  {6, 0x0000, 6},  {7, 0x0000, 7},
    {8, 0x0000, 8}, {9, 0x0000, 99}, {10, 0x0010, 1}, {255, 0x0000, 0},
};

constexpr uint8_t kRegisterDefaults[13][3] = {
    {0, 255, 0},  {0, 255, 0}, {0, 127, 43}, {0, 127, 13}, {0, 127, 10}, {0, 32, 8},    {0, 255, 2},
    {1, 255, 30}, {0, 255, 2}, {1, 255, 6},  {1, 255, 7},  {1, 255, 70}, {20, 255, 50},
};

// The three tables in the program's data, each after its label, each padded
// with zeros to its stored size.
struct ModemTables {
  uint8_t CommandLabel[15];
  uint8_t Commands[kCommandTableSize];
  uint8_t ResponseLabel[16];
  uint8_t Responses[kResponseTableSize];
  uint8_t CodeLabel[12];
  uint8_t Codes[kCodeTableSize];
};

void PutLabel(uint8_t* at, const char* label) {
  size_t n = std::strlen(label);
  at[0] = uint8_t(n);
  std::memcpy(at + 1, label, n);
}

void BuildTables(ModemTables& t) {
  // The zero fill is also the end mark: a zero length stops FindCommand and MatchResponse before
  // they take padding for entries.
  std::memset(&t, 0, sizeof t);
  PutLabel(t.CommandLabel, "hayes commands");
  PutLabel(t.ResponseLabel, "hayes responses");
  PutLabel(t.CodeLabel, "hayes codes");
  uint8_t* p = t.Commands;
  for (const CommandDef& c : kCommands) {
    // The length counts the bytes after itself: "+++" is stored as 5, 0, '+', '+', '+', 21. The id
    // is thus found at the entry's start plus its length.
    size_t n = std::strlen(c.text);
    *p++ = uint8_t(n + 2);
    *p++ = c.flags;
    std::memcpy(p, c.text, n);
    p += n;
    *p++ = c.id;
  }
  p = t.Responses;
  for (const ResponseDef& r : kResponses) {
    size_t n = std::strlen(r.text);
    *p++ = uint8_t(n + 1);
    std::memcpy(p, r.text, n);
    p += n;
    *p++ = r.result;
  }
  p = t.Codes;
  for (const CodeDef& c : kCodes) {
    *p++ = c.code;
    *p++ = uint8_t(c.value >> 8);
    *p++ = uint8_t(c.value);
    *p++ = c.result;
  }
}

ModemTables& Tables() {
  return pc::ProgramGlobal<ModemTables>(BuildTables, 1);
}

// A command entry of the table: its flags and text, found by id.
bool FindCommand(const HayesModem* m, uint8_t id, uint8_t& flags, Text& text) {
  const uint8_t* t = m->CommandTable;
  size_t at = 0;
  while (at < m->CommandTableSize && t[at] != 0) {
    uint8_t len = t[at];
    // Below 2, the text length len - 2 would wrap around; an entry running past the table must not
    // be read either.
    if (len < 2 || at + len >= m->CommandTableSize) break;
    if (t[at + len] == id) {
      flags = t[at + 1];
      text.Assign(std::string_view(reinterpret_cast<const char*>(t + at + 2), len - 2));
      return true;
    }
    at += size_t(len) + 1;
  }
  return false;
}

// The code table's entry for a numeric result: false when it has none.
bool FindCode(const HayesModem* m, int16_t code, uint8_t& result, uint16_t& value) {
  const uint8_t* t = m->CodeTable;
  for (size_t at = 0; at + 4 <= m->CodeTableSize; at += 4) {
    if (at > 0 && t[at] == 0) break;
    if (t[at] == code) {
      value = uint16_t((t[at + 1] << 8) | t[at + 2]);
      result = t[at + 3];
      return true;
    }
  }
  return false;
}

// Removes every character up to blank from both ends.
Text Trim(const Text& s) {
  size_t b = 0, e = s.size();
  while (b < e && s.Byte(b) <= 0x20) ++b;
  while (e > b && s.Byte(e - 1) <= 0x20) --e;
  return Text(s.View().substr(b, e - b));
}

Text Upper(const Text& s) {
  Text r;
  UpperString(r, s);
  return r;
}

// A whole decimal number (an optional sign, then digits), as the runtime reads one.
bool ParseDecimal(const Text& s, int64_t limit, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Stopping here keeps long input from overflowing, yet lets the lowest negative through: with
    // limit 32767, "-32768" is accepted and "32768" is refused after the loop.
    if (v > limit + 1) return false;
  }
  if (negative) v = -v;
  if (v > limit || v < -limit - 1) return false;
  value = v;
  return true;
}

CharSet Only(char c) {
  CharSet s;
  s.Add(uint8_t(c));
  return s;
}

// A lone carriage return, whether or not the port's line reads keep the
// line end that ended it.
bool IsBlankLine(const HayesModem* m, const Text& line) {
  Text s = line;
  if (!s.empty() && s[s.size() - 1] == m->LineEnd) s.Delete(s.size(), 1);
  return s == "\r";
}

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

void Report(HayesModem* m, uint16_t code) {
  ReportPortError(m->ModemPort, code);
}

}  // namespace

void NewModem(HayesModem*& modem, ComPort* port) {
  SetCommStatus(0);
  modem = nullptr;
  void* p = nullptr;
  if (!AllocChecked(p, kModemRecordSize)) {
    // No record to report through: the port's hook still hears of it.
    if (port) ReportPortError(port, kStatusNoMemory);
    SetCommStatus(kStatusNoMemory);
    return;
  }
  std::memset(p, 0, kModemRecordSize);
  HayesModem* m = new (p) HayesModem();
  ModemTables& t = Tables();
  m->ModemPort = port;
  m->LineBuffer = Text();
  m->VerbalResults = 0;
  std::memcpy(m->RegisterDefaults, kRegisterDefaults, sizeof kRegisterDefaults);
  m->WaitForResult = 1;
  m->ResponseStart = 0x0D;
  m->LineEnd = 0x0A;
  m->SpeedEnd = kSpeedEnd;
  m->ResultTicks = kResultTicks;
  m->LongResultTicks = kLongResultTicks;
  m->PauseTicks = kPauseTicks;
  m->CommandPrefix = "AT";
  m->CommandEnd = 0x0D;
  m->CommandFlags = 0;
  m->LastResponse = Text();
  m->LastCode = -1;
  m->CorrectionTag = ShortString<10>();
  m->ErrorCorrected = 0;
  m->CommandTable = t.Commands;
  m->CommandTableSize = kCommandTableSize;
  m->ResponseTable = t.Responses;
  m->ResponseTableSize = kResponseTableSize;
  m->CodeTable = t.Codes;
  m->CodeTableSize = kCodeTableSize;
  m->ConnectSpeed = 0;
  modem = m;
}

void DisposeModem(HayesModem* modem) {
  void* p = modem;
  // The size must be the one NewModem allocated. The port and the tables are left alone.
  FreeChecked(p, kModemRecordSize);
}

// Dropping DTR sends no command and ignores number. The other way has to escape first, because a
// modem that is online passes a command on as data. ConnectSpeed is cleared even if a step failed.
void ModemHangUp(HayesModem* m, int16_t number, bool drop_dtr) {
  SetCommStatus(0);
  if (drop_dtr) {
    DriveDtr(m->ModemPort, false);
    WaitTicks(kHangUpDropTicks);
    DriveDtr(m->ModemPort, true);
  } else {
    ModemEscape(m);
    ModemSendCommand(m, kCmdHangUp, number);
  }
  m->ConnectSpeed = 0;
}

void ModemEscape(HayesModem* m) {
  uint8_t saved = m->WaitForResult;
  // Keeps ModemSendAndWait from reading a result: the echo has to be taken first, and the result
  // is read below. Both exits restore the saved value.
  m->WaitForResult = 0;
  uint8_t flags = 0;
  Text text;
  if (!FindCommand(m, kCmdEscape, flags, text)) {
    Report(m, kStatusBadCommand);
    m->WaitForResult = saved;
    return;
  }
  m->LineBuffer = text;
  // The modem accepts the escape only with silence on both sides of it; 27 ticks are about 1.5 s.
  WaitTicks(kEscapeGuardTicks);
  ModemSendAndWait(m, m->LineBuffer);
  WaitTicks(kEscapeGuardTicks);
  WaitForText(m->ModemPort, m->LineBuffer, m->PauseTicks);
  ModemGetResult(m, m->PauseTicks);
  m->WaitForResult = saved;
}

void ModemSendCommand(HayesModem* m, uint8_t id, int32_t number) {
  uint8_t flags = 0;
  Text text;
  if (!FindCommand(m, id, flags, text)) {
    Report(m, kStatusBadCommand);
    return;
  }
  // Set before sending, since ModemSendText and ModemSendAndWait take the end character and the
  // wait from it.
  m->CommandFlags = flags;
  m->LineBuffer = text;
  if (flags & kCmdPrefix) m->LineBuffer = m->CommandPrefix + m->LineBuffer;
  // Zero is a real argument, so only a negative number means none: id 7 with 0 gives "ATH0", with
  // -1 "ATH".
  if (number >= 0) m->LineBuffer += std::to_string(number);
  ModemSendAndWait(m, m->LineBuffer);
}

void ModemSendAndWait(HayesModem* m, const Text& text) {
  // Otherwise a leftover line could pass for the answer to this command.
  PurgeInput(m->ModemPort);
  ModemSendText(m, text);
  if (GetCommStatus() == 0 && m->WaitForResult)
    ModemGetResult(m, (m->CommandFlags & kCmdLong) ? m->LongResultTicks : m->ResultTicks);
  // The flags hold for one send; the escape relies on this to go out without a carriage return.
  m->CommandFlags = 0;
}

void ModemSendText(HayesModem* m, const Text& text) {
  SetCommStatus(0);
  if (m->PauseTicks != 0) {
    TickTimer t;
    TimerStart(t, m->PauseTicks);
    // Gives up the slice between polls, as every wait of the port does: the
    // host sleeps, and a hand-driven clock is moved on by its yield hook.
    while (!WaitEnded(m->ModemPort, t)) YieldUntilDone(t);
    // The remainder catches an aborted wait as 2926 and as 12926 alike.
    if (GetCommStatus() % 10000 == 2926) {
      Report(m, kStatusPauseAborted);
      return;
    }
    SetCommStatus(0);  // the pause ran its time: that is no failure
  }
  Text out = text;
  if ((m->CommandFlags & kCmdEnd) && !out.Contains('\r') && out.size() < 255) out += m->CommandEnd;
  for (size_t i = 0; i < out.size(); ++i) {
    WaitMs(kCharDelayMs);
    PortDriver.WriteChar(m->ModemPort, out.Byte(i));
  }
}

// Peeks at the first character and leaves it for the line read. The prefix's first letter marks an
// echoed command, which is skipped; a carriage return opens a result in words, a digit one in
// numbers. Each wait gets the full ticks, so the call can last longer than that.
void ModemReadResponse(HayesModem* m, Text& text, int16_t& code, uint16_t ticks) {
  text = Text();
  code = -1;
  ComPort* p = m->ModemPort;
  DrainOutput(p, ticks);
  if (GetCommStatus() != 0) return;
  for (;;) {
    uint8_t c = 0;
    PeekCharWait(p, c, 1, ticks);
    if (GetCommStatus() != 0) return;
    if (!m->CommandPrefix.empty() && c == m->CommandPrefix.Byte(0)) {
      ReadLineWait(p, m->LineBuffer, 255, Only(m->ResponseStart), ticks);
      if (GetCommStatus() != 0) return;
      continue;
    }
    if (c == uint8_t(m->ResponseStart)) {
      m->VerbalResults = 1;
      CharSet end = Only(m->LineEnd);
      // With "\r\nOK\r\n" this read takes the empty line in front, and the next one takes "OK".
      ReadLineWait(p, m->LineBuffer, 255, end, ticks);
      if (GetCommStatus() != 0) return;
      ReadLineWait(p, m->LineBuffer, 255, end, ticks);
      if (GetCommStatus() != 0) return;
      if (IsBlankLine(m, m->LineBuffer)) {
        ReadLineWait(p, m->LineBuffer, 255, end, ticks);
        if (GetCommStatus() != 0) return;
      }
      text = Trim(m->LineBuffer);
      return;
    }
    if (IsDigit(c)) {
      m->VerbalResults = 0;
      ReadLineWait(p, m->LineBuffer, 255, Only(m->ResponseStart), ticks);
      if (GetCommStatus() != 0) return;
      text = Trim(m->LineBuffer);
      int64_t v = 0;
      if (!ParseDecimal(text, 0x7FFF, v)) {
        Report(m, kStatusBadResult);
        return;
      }
      code = int16_t(v);
      return;
    }
    Report(m, kStatusBadResult);
    PurgeInput(p);
    return;
  }
}

// Words fill LastResponse and leave LastCode at -1; numbers do the reverse. ConnectSpeed and
// ErrorCorrected change only on a connect result.
void ModemGetResult(HayesModem* m, uint16_t ticks) {
  m->LastResponse = Text();
  m->LastCode = -1;
  Text text;
  int16_t code = -1;
  ModemReadResponse(m, text, code, ticks);
  if (GetCommStatus() != 0) return;
  uint8_t result;
  if (m->VerbalResults) {
    text = text.Copy(1, 30);
    result = MatchResponse(m, text);
    if (result == kResultConnect) {
      m->ConnectSpeed = ParseConnectSpeed(m, text);
      m->ErrorCorrected = !m->CorrectionTag.empty() && text.Pos(m->CorrectionTag) != 0;
    }
    m->LastResponse = Trim(text);
  } else {
    m->LastCode = code;
    uint16_t value = 0;
    // FindCode sets nothing on a miss. Code 10 gives a connect at 2400; code 11 is not listed and
    // becomes 99.
    if (!FindCode(m, code, result, value)) {
      result = kResultUnknown;
      value = 0;
    }
    if (result == kResultConnect) {
      m->ConnectSpeed = CodeSpeed(value);
      m->ErrorCorrected = value & 0x0001;
    }
  }
  uint16_t status = ResultStatus(result);
  switch (status) {
    case 9943:
    case 9944:
    case 9945:
    case 9947:
    case 9950:
      Report(m, uint16_t(status + 10000));
      break;
    case kStatusOther:
      Report(m, kStatusBadResult);
      // Has to follow the report: that goes out as 19940, while the caller is left with 9940.
      SetCommStatus(kStatusOther);
      break;
    default:
      SetCommStatus(status);
      break;
  }
}

// The longest entry found in the text wins, whatever the table order: a line holding both "ERROR"
// and "CONNECT" is a connect, 7 characters against 5. Without a match the result is 99.
uint8_t MatchResponse(const HayesModem* m, const Text& text) {
  Text upper = Upper(text);
  const uint8_t* t = m->ResponseTable;
  size_t best_len = 0;
  uint8_t best = kResultUnknown;
  size_t at = 0;
  while (at < m->ResponseTableSize && t[at] != 0) {
    uint8_t len = t[at];
    if (at + len >= m->ResponseTableSize) break;
    std::string_view entry(reinterpret_cast<const char*>(t + at + 1), len - 1);
    if (upper.Pos(entry) != 0 && entry.size() > best_len) {
      best_len = entry.size();
      best = t[at + len];
      if (best_len == upper.size()) break;
    }
    at += size_t(len) + 1;
  }
  return best;
}

// Positions count from 1. In "CONNECT 2400/ARQ" the scan stops at the slash, and " 2400" is
// trimmed and parsed. A bare "CONNECT" gives 0, which means no speed was stated.
int32_t ParseConnectSpeed(const HayesModem* m, const Text& text) {
  Text upper = Upper(text);
  size_t at = upper.Pos("CONNECT");
  if (at == 0) return 0;
  Text rest = upper.Copy(at + 7, 255);
  size_t end = 0;
  while (end < rest.size() && rest[end] != m->ResponseStart && rest[end] != m->SpeedEnd) ++end;
  int64_t v = 0;
  if (!ParseDecimal(Trim(rest.Copy(1, end)), 0x7FFFFFFF, v)) return 0;
  return int32_t(v);
}

uint16_t ResultStatus(uint8_t result) {
  switch (result) {
    case kResultOk:
      return 0;
    case kResultConnect:
      return kStatusConnect;
    case kResultRing:
      return 9942;
    case kResultNoCarrier:
      return 9943;
    case kResultError:
      return 9950;
    case kResultNoDialTone:
      return 9944;
    case kResultBusy:
      return 9945;
    case kResultNoAnswer:
      return 9947;
    default:
      return kStatusOther;
  }
}

// The mask drops bit 0, the error correction flag of ModemGetResult: 0x0011 still gives 2400. Code
// 1 carries 0x0002, which has no speed here and gives 0.
int32_t CodeSpeed(uint16_t value) {
  switch (value & 0x03FE) {
    case 0x0004:
      return 600;
    case 0x0008:
      return 1200;
    case 0x0010:
      return 2400;
    case 0x0020:
      return 4800;
    case 0x0040:
      return 7200;
    case 0x0080:
      return 9600;
    case 0x0100:
      return 12000;
    case 0x0200:
      return 14400;
    default:
      return 0;
  }
}

}  // namespace kit
