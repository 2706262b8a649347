#include "kit/runtime/key_input.h"

#include <new>

#include "comm/com_port.h"
#include "kit/core/board_files.h"
#include "kit/core/door_exit.h"
#include "kit/core/door_startup.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "kit/runtime/file_display.h"
#include "modem/hayes_modem.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"
#include "pc/dos/memory.h"
#include "pc/runtime/program_global.h"
#include "pc/runtime/runtime.h"
#include "support/format.h"

namespace kit {

namespace {

constexpr uint16_t kEndCallDrainTicks = 182;  // 10 s
// The ESC follow-up wait: the poll count of the kit's PCs, and the time those
// polls took there.
constexpr int kEscPolls = 2000;
constexpr int64_t kEscWaitNs = 25'000'000;

// The state of key input, kept in the program block with the kit's globals.
struct KeyInputState {
  TickTimer InactivityTimer;
  uint8_t InactivityWarningShown = 0;
  uint8_t TwoMinuteWarningShown = 0;
  uint8_t TimeLimitEnding = 0;  // the farewell is being sent
  SysopKeyHandler HotKeys = nullptr;
  // The scan code of an extended key whose 0 a raw read has returned.
  uint8_t PendingScan = 0;
  uint8_t ScanPending = 0;
};

KeyInputState& State() {
  return pc::ProgramGlobal<KeyInputState>();
}

// A warning on the line above the cursor; the cursor ends where it was.
void ShowWarning(const Text& text) {
  Print("\033[1A");
  Print("\a\a");
  Print(text + "\033[1B" + "\033[" + NumberText(int32_t(text.size()), 0) + "D");
}

// Lets machine time pass up to `until` (machine nanoseconds), or until
// something arrives from the host. On the hand-driven clock a yield is what
// moves time on.
void PauseUntil(int64_t until) {
  pc::Clock& clock = pc::MachineClock();
  int64_t left = until - clock.NowNs();
  if (left <= 0) {
    pc::SafePoint();
  } else if (clock.Manual()) {
    pc::Yield();
  } else {
    pc::Pump(int64_t(double(left) / clock.Speed()) + 1);
  }
}

// After an ESC from the caller: polls KeyWaiting (the count of the PCs the
// kit was written for) spread over kEscWaitNs, so that a cursor sequence
// from a paced line or a second packet is still one key.
bool FollowUpArrives() {
  int64_t start = pc::MachineClock().NowNs();
  for (int count = kEscPolls; --count > 0;) {
    int before = kEscPolls - 1 - count;  // polls already made: 0 .. 1998
    PauseUntil(start + kEscWaitNs * before / (kEscPolls - 2));
    if (KeyWaiting()) return true;
    // The polls stand for their time: once it is over (a machine that fell
    // behind, or a clock moved on by hand), the rest would only repeat.
    if (pc::MachineClock().NowNs() >= start + kEscWaitNs) return false;
  }
  return false;
}

[[noreturn]] void InactivityTimeout() {
  DisplayFile(express_cfg::DisplayDirectory.Get() + "TIMEOUT", false);
  NewLine();
  Door().PipeCodesOn = 1;
  Print(Text("|07VARNOK: Inactivity occured at ") + TimeText());
  Print(Text(" on ") + DateText(DateStyle::Long) + ".");
  EndCall();
}

[[noreturn]] void TimeLimitExpired() {
  State().TimeLimitEnding = 1;
  PipeColour(7, 0);
  NewLine();
  Print("Your time limit has expired, please call back tomorrow.");
  EndCall();
}

// The checks that run on every pass of the wait, after the key was looked for.
void Supervise() {
  KeyInputState& s = State();
  DoorState& d = Door();
  int32_t gone = int32_t(TimerSecsGone(s.InactivityTimer));
  if (gone >= int32_t(d.InactivityWarning) && !s.InactivityWarningShown) {
    s.InactivityWarningShown = 1;
    ShowWarning(Text("Warning: Inactivity timeout in ") +
                NumberText(int32_t(d.InactivityTimeout) - int32_t(d.InactivityWarning), 0) +
                " sec.");
  }
  if (d.TimeLimitOn) {
    int16_t left = MinutesLeft();
    if (left == 2 && !s.TwoMinuteWarningShown) {
      s.TwoMinuteWarningShown = 1;
      ShowWarning("Warning: Less then 2 minutes remaining for this call.");
    } else if (left == 0) {
      TimeLimitExpired();
    }
  }
  if (gone >= int32_t(d.InactivityTimeout)) InactivityTimeout();
}

// The minutes left change on the minute.
void WakeOnTheMinute() {
  constexpr int64_t kMinuteNs = 60'000'000'000;
  pc::Clock& clock = pc::MachineClock();
  int64_t now = clock.NowNs();
  pc::WakeBy(clock.HostNsOf(now - now % kMinuteNs + kMinuteNs));
}

// The yield of a pass sleeps at most until the next moment at which one of
// the checks above can change its answer.
void WakeForSupervision() {
  KeyInputState& s = State();
  DoorState& d = Door();
  if (!s.InactivityWarningShown) TimerWakeAtSecs(s.InactivityTimer, d.InactivityWarning);
  TimerWakeAtSecs(s.InactivityTimer, d.InactivityTimeout);
  if (d.TimeLimitOn) WakeOnTheMinute();
}

void StartWait(uint8_t& key) {
  KeyInputState& s = State();
  key = 0;
  Door().KeyFromCaller = 1;
  TimerStartSecs(s.InactivityTimer, Door().InactivityTimeout);
  s.InactivityWarningShown = 0;
}

bool LocalKeyWaiting() {
  if (State().ScanPending) return true;
  pc::Registers r;
  r.AX = 0x0100;  // key status: ZF clear when a key is waiting
  r.SetZero(true);
  pc::Intr(0x16, r);
  return !r.Zero();
}

void CheckCarrier() {
  if (CarrierLost()) CarrierLossExit();
}

// Output held by flow control or a full ring. A caller who drops meanwhile
// must not leave the node waiting for room that never comes; nor may one who
// stops reading: output that cannot move for the inactivity limit ends the
// call as the inactivity timeout does, and the time limit runs out here as
// in a key wait. What is queued then cannot reach the caller and is dropped.
[[gnu::noinline, gnu::cold]] void WaitForOutputRoom() {
  DoorState& d = Door();
  TickTimer held;
  TimerStartSecs(held, d.InactivityTimeout);
  while (!PortDriver.OutputRoom(d.Port)) {
    CheckCarrier();
    TimerWakeAtSecs(held, d.InactivityTimeout);
    if (d.TimeLimitOn) WakeOnTheMinute();
    ReleaseTimeSlice();
    if (d.TimeLimitOn && !State().TimeLimitEnding && MinutesLeft() == 0) {
      FlushOutput();
      TimeLimitExpired();
    }
    if (TimerSecsGone(held) >= int32_t(d.InactivityTimeout)) {
      FlushOutput();
      EndCall();
    }
  }
}

uint8_t Upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c;
}

}  // namespace

// The last words of a call (the time-limit or timeout text, the TIMEOUT
// screen, the sysop's "Poff!") are still in the transmit ring when the call
// is ended; dropping DTR at once would cut them off. A caller who holds the
// output cannot keep the node for longer than kEndCallDrainTicks.
void LetOutputReachTheCaller() {
  ComPort* p = Door().Port;
  if (Door().LocalMode || !p || !CarrierPresent(p)) return;
  DrainOutput(p, kEndCallDrainTicks);
  TickTimer chip;  // then the chip's FIFO and shift register
  TimerStart(chip, 2);
  while (CarrierPresent(p) && !TransmitterEmpty(p) && !TimerDone(chip)) {
    TimerWakeAtTicks(chip, 3);
    ReleaseTimeSlice();
  }
}

void SetSysopKeyHandler(SysopKeyHandler handler) {
  State().HotKeys = handler;
}

void KeyInputStartup() {
  State().TwoMinuteWarningShown = 0;
  State().TimeLimitEnding = 0;
}

uint8_t FoldScanCode(uint8_t s) {
  bool high = s == 0x0F || (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) ||
              (s >= 0x2C && s <= 0x32) || (s >= 0x3B && s <= 0x44) || (s >= 0x47 && s <= 0x49) ||
              s == 0x4B || s == 0x4D || (s >= 0x4F && s <= 0x7F);
  if (high) return uint8_t(s + 0x80);
  if (s >= 0x80 && s <= 0x8C) return uint8_t(s + 6);
  return s;
}

uint8_t ReadRawLocalKey() {
  KeyInputState& s = State();
  if (s.ScanPending) {
    s.ScanPending = 0;
    return s.PendingScan;
  }
  pc::Registers r;
  r.AX = 0x0000;  // read key: AL character, AH scan code
  pc::Intr(0x16, r);
  if (r.AL() == 0) {
    s.PendingScan = r.AH();
    s.ScanPending = 1;
  }
  return r.AL();
}

uint8_t ReadLocalKey() {
  uint8_t c = ReadRawLocalKey();
  if (c != 0) return c;
  return FoldScanCode(ReadRawLocalKey());
}

bool KeyWaiting() {
  if (LocalKeyWaiting()) return true;
  DoorState& d = Door();
  return !d.LocalMode && d.Port && PortDriver.InputWaiting(d.Port);
}

uint8_t ReadRemoteChar() {
  DoorState& d = Door();
  uint8_t c = 0;
  PortDriver.ReadChar(d.Port, c);
  if (GetCommStatus() != 0) PurgeInput(d.Port);
  return c;
}

void SendChar(uint8_t c) {
  DoorState& d = Door();
  if (d.LocalMode || !d.Port) return;
  if (!PortDriver.OutputRoom(d.Port)) WaitForOutputRoom();
  PortDriver.WriteChar(d.Port, c);
}

// The slice is given away once: to the DPMI host when it takes the call
// (AL comes back 0), else to the task switcher. Both are answered here by the
// same wait, and a second wait after a key woke the first holds that key for
// a clock tick.
void ReleaseTimeSlice() {
  pc::Registers r;
  r.AX = 0x1680;
  pc::Intr(0x2F, r);
  if (r.AL() == 0) return;
  r = pc::Registers();
  r.AX = 0x1000;
  pc::Intr(0x15, r);
}

void EmptyTypeAhead() {
  pc::InterruptsOff off;
  pc::SetBdaWord(pc::bda::kKbdHead, pc::BdaWord(pc::bda::kKbdTail));
}

void FlushInput() {
  EmptyTypeAhead();
  DoorState& d = Door();
  if (!d.LocalMode && d.Port) PurgeInput(d.Port);
}

void FlushOutput() {
  DoorState& d = Door();
  if (!d.LocalMode && d.Port) PurgeOutput(d.Port);
}

void FlushAll() {
  FlushOutput();
  FlushInput();
}

void EndCall() {
  DoorState& d = Door();
  if (!d.LocalMode && d.Port) {
    LetOutputReachTheCaller();
    if (d.Modem) ModemHangUp(d.Modem, 0, true);
  }
  pc::Halt(0);
}

uint8_t WaitKey() {
  KeyInputState& s = State();
  DoorState& d = Door();
  uint8_t key;
  StartWait(key);
  for (;;) {
    if (!d.LocalMode) CheckCarrier();
    if (LocalKeyWaiting()) {
      key = ReadLocalKey();
      d.KeyFromCaller = 0;
      if (!d.SysopKeysOff && s.HotKeys && s.HotKeys(key)) {
        StartWait(key);
        continue;
      }
    } else if (!d.LocalMode && d.Port && PortDriver.InputWaiting(d.Port)) {
      key = ReadRemoteChar();
    }
    // The yield blocks until the machine has something to do; a pass that
    // took a key has, so it does not sit out a clock tick first.
    if (key == 0) {
      WakeForSupervision();
      ReleaseTimeSlice();
    }
    Supervise();
    if (key != 0) return key;
  }
}

uint8_t GetKey() {
  uint8_t key = WaitKey();
  if (!Door().KeyFromCaller || key != key::kEsc) {
    EmptyTypeAhead();
    return key;
  }
  if (!FollowUpArrives()) {
    EmptyTypeAhead();
    return key::kEsc;
  }
  key = WaitKey();
  if (key != '[') {
    EmptyTypeAhead();
    return key;
  }
  key = WaitKey();
  switch (Upper(key)) {
    case 'A':
      return key::kUp;
    case 'B':
      return key::kDown;
    case 'C':
      return key::kRight;
    case 'D':
      return key::kLeft;
    case 'H':
      return key::kHome;
    case 'K':
      return key::kEnd;
    default:
      EmptyTypeAhead();
      return key;
  }
}

}  // namespace kit
