// Operations on top of the driver slots; the same with either driver.
#include "comm/com_port.h"
#include "pc/core/cpu.h"
#include "pc/core/pump.h"

namespace kit {
namespace {

// The length of a Text is stored as one byte, so a line can't be longer.
constexpr uint16_t kMaxLine = 255;

bool IsWaitEnd(uint16_t status) {
  // A code may come with or without kReported added; the remainder takes it off.
  uint16_t s = status % kReported;
  return s == kErrTimeout || s == kErrAborted;
}

void Report(ComPort* P, uint16_t code) {
  PortDriver.ReportPortError(P, code);
}

uint8_t Upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c;
}

// Between two polls of a wait the foreground gives up its slice: the host
// sleeps until a byte, a device deadline or the end of the wait's timer, and
// a hand-driven clock is moved on by its yield hook.
void Idle(const TickTimer& t) {
  YieldUntilDone(t);
}

void SetLength(Text& S, size_t n) {
  S.Len = uint8_t(n);
}

}  // namespace

// Set is a copy, so the caller's own set is unchanged. Code 65 (A) adds 97 (a), and 122 (z) adds
// 90 (Z).
CharSet FoldCase(CharSet Set) {
  for (int c = 64; c <= 96; ++c)
    if (Set.Has(uint8_t(c))) Set.Add(uint8_t(c + 32));
  for (int c = 96; c <= 128; ++c)
    if (Set.Has(uint8_t(c))) Set.Add(uint8_t(c - 32));
  return Set;
}

// At the end of a wait this sets the bare code, without kReported, and calls no error hook; the
// waiting method reports it afterwards. The timer is asked before AbortCheck, and CommStatus is
// left alone while the wait goes on.
bool WaitEnded(ComPort* P, const TickTimer& T) {
  if (TimerDone(T)) {
    CommStatus = kErrTimeout;
    return true;
  }
  if (P->AbortCheck && P->AbortCheck()) {
    CommStatus = kErrAborted;
    return true;
  }
  return false;
}

void ReadCharWait(ComPort* P, uint8_t& C, uint16_t Ticks) {
  CommStatus = 0;
  C = 255;
  if (PortDriver.InputWaiting(P)) {
    PortDriver.ReadChar(P, C);
    return;
  }
  TickTimer t;
  TimerStart(t, Ticks);
  // Input is tested before the timer, so a byte that is there when time runs out is still read.
  for (;;) {
    if (PortDriver.InputWaiting(P)) break;
    if (WaitEnded(P, t)) break;
    Idle(t);
  }
  if (CommStatus == kErrTimeout || CommStatus == kErrAborted)
    Report(P, uint16_t(CommStatus + kReported));
  else
    PortDriver.ReadChar(P, C);
}

void PeekCharWait(ComPort* P, uint8_t& C, uint16_t Index, uint16_t Ticks) {
  CommStatus = 0;
  // The first character needs only the waiting test; a deeper one needs at least Index bytes in
  // the buffer.
  auto ready = [&] { return Index <= 1 ? PortDriver.InputWaiting(P) : InputCount(P) >= Index; };
  if (ready()) {
    PortDriver.PeekCharAt(P, C, Index);
    return;
  }
  TickTimer t;
  TimerStart(t, Ticks);
  for (;;) {
    if (ready()) {
      PortDriver.PeekCharAt(P, C, Index);
      break;
    }
    if (WaitEnded(P, t)) break;
    Idle(t);
  }
  if (CommStatus == kErrTimeout || CommStatus == kErrAborted)
    Report(P, uint16_t(CommStatus + kReported));
}

uint16_t InputCount(ComPort* P) {
  uint16_t rx_free = 0, tx_free = 0, rx_used = 0, tx_used = 0;
  PortDriver.BufferCounts(P, rx_free, tx_free, rx_used, tx_used);
  return rx_used;
}

// Looks without removing anything: a line is ready when MaxLen bytes are in or a terminator is
// among them. With MaxLen 80, 80 bytes are enough without a terminator; MaxLen 0 sets no limit.
bool LineWaiting(ComPort* P, uint16_t MaxLen, CharSet Terminators) {
  if (!P->RxBuffered) {
    Report(P, kErrNotBuffered + kReported);
    return false;
  }
  uint16_t n = InputCount(P);
  if (MaxLen > 0 && n >= MaxLen) return true;
  if (Terminators.Empty()) return false;
  if (P->OptionBits & kOptIgnoreCase) Terminators = FoldCase(Terminators);
  for (uint16_t i = 1; i <= n; ++i) {
    uint8_t c;
    PortDriver.PeekCharAt(P, c, i);
    if (CommStatus == 0 && Terminators.Has(c)) return true;
  }
  return false;
}

void ReadLine(ComPort* P, Text& S, uint8_t MaxLen, CharSet Terminators) {
  CommStatus = 0;
  S = Text();
  bool no_set = Terminators.Empty();
  // With neither a length nor a terminator nothing would mark the end of the line.
  if (MaxLen == 0 && no_set) {
    Report(P, kErrRequest + kReported);
    return;
  }
  if (!no_set && (P->OptionBits & kOptIgnoreCase)) Terminators = FoldCase(Terminators);
  // Refuses an incomplete line before taking a byte, so the input stays for a later attempt. Ports
  // without a local ring, and those with kOptPartialLine, skip this test.
  if (!(P->OptionBits & kOptPartialLine) && P->RxBuffered && !LineWaiting(P, MaxLen, Terminators)) {
    Report(P, kErrEmpty + kReported);
    return;
  }
  // The position about to be filled, so i - 1 characters are in when a read fails.
  size_t i = 1;
  bool by_terminator = false;
  for (;;) {
    if (!PortDriver.InputWaiting(P)) {
      Report(P, i == 1 ? kErrEmpty + kReported : kErrShortLine + kReported);
      SetLength(S, i - 1);
      return;
    }
    uint8_t c;
    PortDriver.ReadChar(P, c);
    if (CommStatus != 0) {
      SetLength(S, i - 1);
      return;
    }
    S.Chars[i - 1] = char(c);
    by_terminator = Terminators.Has(c);
    if (by_terminator || (MaxLen > 0 && i >= MaxLen)) break;
    // Exceeded only with MaxLen 0, since any other limit is at most 255 and ends the loop first.
    if (++i > kMaxLine) {
      SetLength(S, kMaxLine);
      Report(P, kErrLineTooLong + kReported);
      return;
    }
  }
  SetLength(S, i);
  // OK followed by a carriage return as terminator stops at i = 3, and the length becomes 2 unless
  // kOptKeepTerm is on.
  if (by_terminator && !(P->OptionBits & kOptKeepTerm)) SetLength(S, i - 1);
}

void ReadLineWait(ComPort* P, Text& S, uint8_t MaxLen, CharSet Terminators, uint16_t Ticks) {
  CommStatus = 0;
  S = Text();
  TickTimer t;
  TimerStart(t, Ticks);
  if (!Terminators.Empty() && (P->OptionBits & kOptIgnoreCase)) Terminators = FoldCase(Terminators);

  if (P->RxBuffered) {
    // Remembers why the wait ended, because ReadLine resets CommStatus.
    uint16_t w = 0;
    for (;;) {
      if (LineWaiting(P, MaxLen, Terminators)) break;
      if (WaitEnded(P, t)) {
        w = CommStatus;
        break;
      }
      Idle(t);
    }
    if (w != 0 && !(P->OptionBits & kOptPartialLine)) {
      Report(P, uint16_t(w % kReported + kReported));
      return;
    }
    ReadLine(P, S, MaxLen, Terminators);
    uint16_t after = CommStatus % kReported;
    // After a wait that ended early its code replaces success, short line and empty, while any
    // other error from ReadLine stands. S keeps what was read.
    if (w != 0 && (after == 0 || after == kErrShortLine || after == kErrEmpty))
      Report(P, uint16_t(w + kReported));
    return;
  }

  // No local ring: one character at a time, each with the full time.
  size_t i = 1;
  for (;;) {
    uint8_t c;
    ReadCharWait(P, c, Ticks);
    if (CommStatus != 0) {
      if (CommStatus % kReported == kErrEmpty) Report(P, kErrShortLine + kReported);
      SetLength(S, i - 1);
      return;
    }
    S.Chars[i - 1] = char(c);
    bool by_terminator = Terminators.Has(c);
    if (by_terminator || (MaxLen > 0 && i >= MaxLen)) {
      SetLength(S, i);
      if (by_terminator && !(P->OptionBits & kOptKeepTerm)) SetLength(S, i - 1);
      return;
    }
    if (++i > kMaxLine) {
      SetLength(S, kMaxLine);
      Report(P, kErrLineTooLong + kReported);
      return;
    }
  }
}

void WaitForText(ComPort* P, const Text& Wanted, uint16_t Ticks) {
  CommStatus = 0;
  bool fold = P->OptionBits & kOptIgnoreCase;
  Text text = Wanted;
  if (fold) UpperString(text, Wanted);
  size_t len = text.size();
  TickTimer t;
  TimerStart(t, Ticks);
  // Counts the characters matched so far. On a mismatch the same character is tried as a first
  // one: for OK, the input OOK takes m through 1, 1, 2 and matches.
  size_t m = 0;
  for (;;) {
    if (PortDriver.InputWaiting(P)) {
      uint8_t c;
      PortDriver.ReadChar(P, c);
      // The hook gets the character as received, before case folding.
      if (WaitEchoHook) WaitEchoHook(P, c);
      ++m;
      if (fold) c = Upper(c);
      if (m <= len && text.Byte(m - 1) == c) {
        if (m == len) break;  // matched
      } else {
        m = (len > 0 && c == text.Byte(0)) ? 1 : 0;
      }
      if (CommStatus != 0) break;
    }
    if (WaitEnded(P, t)) break;
    Idle(t);
  }
  if (IsWaitEnd(CommStatus)) Report(P, uint16_t(CommStatus % kReported + kReported));
}

void PurgeInput(ComPort* P) {
  PortDriver.PurgeBuffers(P, true, false);
}

void PurgeOutput(ComPort* P) {
  PortDriver.PurgeBuffers(P, false, true);
}

// Watches the TxCount in the record; whether the transmitter itself is empty is a separate
// question, answered by TransmitterEmpty.
void DrainOutput(ComPort* P, uint16_t Ticks) {
  CommStatus = 0;
  TickTimer t;
  TimerStart(t, Ticks);
  while (CommStatus == 0 && P->TxCount != 0 && !WaitEnded(P, t)) Idle(t);
  if (IsWaitEnd(CommStatus)) Report(P, uint16_t(CommStatus % kReported + kReported));
}

void HardwareFlowOn(ComPort* P, uint16_t StopAt, uint16_t ResumeAt, uint16_t Lines) {
  PortDriver.ConfigHardwareFlow(P, true, StopAt, ResumeAt, Lines);
}

void DriveDtr(ComPort* P, bool On) {
  // The slot sets both lines together, so RTS is repeated from McrValue.
  PortDriver.SetModemLines(P, On, P->McrValue & kMcrRts);
}

void DriveRts(ComPort* P, bool On) {
  PortDriver.SetModemLines(P, P->McrValue & kMcrDtr, On);
}

// Returns the full status but leaves only the KeepMask bits in the record: 8Bh with mask F0h
// returns 8Bh and stores 80h. Interrupts are off so that no handler changes ModemStatus between
// its read and its write.
uint8_t ModemStatusKeep(ComPort* P, uint8_t KeepMask) {
  uint8_t result;
  {
    pc::InterruptsOff off;
    P->ModemStatus = PortDriver.ReadModemStatus(P);
    result = P->ModemStatus;
  }
  {
    pc::InterruptsOff off;
    P->ModemStatus = uint8_t(P->ModemStatus & KeepMask);
  }
  return result;
}

bool CarrierPresent(ComPort* P) {
  return ModemStatusKeep(P, 0xFF) & kMsrCarrier;
}

bool TransmitterEmpty(ComPort* P) {
  P->LineStatus = PortDriver.ReadLineStatus(P);
  return P->LineStatus & kLsrTxEmpty;
}

void OptionsOn(ComPort* P, uint16_t Bits) {
  // Protected bits are taken out of the request, so they can't be set here, nor cleared through
  // OptionsOff.
  P->OptionBits = uint16_t(P->OptionBits | (Bits & ~kOptProtected));
}

void OptionsOff(ComPort* P, uint16_t Bits) {
  P->OptionBits = uint16_t(P->OptionBits & ~(Bits & ~kOptProtected));
}

bool OptionsAllOn(ComPort* P, uint16_t Bits) {
  // True only when every requested bit is on; Bits = 0 gives true.
  return (P->OptionBits & Bits) == Bits;
}

void InitPortOperations() {}

}  // namespace kit
