#include "comm/tick_timer.h"

#include <algorithm>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/pump.h"

namespace kit {
namespace {

// Where the timers read the BIOS count (set at start-up).
pc::FarPtr g_tick_ptr(pc::kBiosDataSeg, pc::bda::kTickCount);

}  // namespace

int32_t CurrentTicks() {
  // Both halves under one interrupts-off section: the clock tick never shows
  // half a carry. The end of the section is a safe point, so the machine's
  // clock moves on while a foreground loop polls here.
  pc::InterruptsOff off;
  uint32_t v = pc::Mem().Dword(g_tick_ptr.Seg, g_tick_ptr.Ofs);
  return int32_t(v);
}

int32_t TicksToSeconds(int32_t Ticks) {
  return int32_t((int64_t(Ticks) + 9) * 92 / 1675);
}

int32_t SecondsToTicks(int32_t Secs) {
  return int32_t(int64_t(Secs) * 1675 / 92);
}

void TimerStart(TickTimer& T, int32_t Ticks) {
  int32_t length = std::min(Ticks, kTicksPerDay);
  T.Start = CurrentTicks();
  T.Expiry = T.Start + length;
}

void TimerStartSecs(TickTimer& T, int32_t Secs) {
  TimerStart(T, SecondsToTicks(Secs));
}

bool TimerDone(const TickTimer& T) {
  int32_t now = CurrentTicks();
  if (now > T.Expiry) return true;
  if (now < T.Start) return now + kTicksPerDay > T.Expiry;  // past midnight
  return false;
}

int32_t TimerTicksGone(const TickTimer& T) {
  int32_t now = CurrentTicks();
  if (now >= T.Start) return now - T.Start;
  return (kTicksPerDay - T.Start) + now;
}

int32_t TimerSecsGone(const TickTimer& T) {
  return TicksToSeconds(TimerTicksGone(T));
}

void TimerWakeAtTicks(const TickTimer& T, int32_t Ticks) {
  int32_t ahead = Ticks - TimerTicksGone(T);
  pc::Clock& clock = pc::MachineClock();
  pc::WakeBy(clock.HostNsOf(clock.NsAfterTicks(ahead)));
}

void TimerWakeAtSecs(const TickTimer& T, int32_t Secs) {
  // The fewest ticks that TicksToSeconds rounds up to Secs.
  int64_t ticks = (int64_t(Secs) * 1675 + 91) / 92 - 9;
  TimerWakeAtTicks(T, int32_t(std::max<int64_t>(ticks, 0)));
}

void YieldUntilDone(const TickTimer& T) {
  TimerWakeAtTicks(T, T.Expiry - T.Start + 1);
  pc::Yield();
}

void WaitTicks(int32_t Ticks) {
  if (Ticks <= 0) return;
  TickTimer t;
  TimerStart(t, Ticks);
  // Gives up the slice while waiting: the host sleeps until the timer ends or
  // an event comes, and a hand-driven clock is moved on by its yield hook.
  while (!TimerDone(t)) YieldUntilDone(t);
}

void WaitMs(uint16_t Ms) {
  if (Ms == 0) return;
  pc::Clock& clock = pc::MachineClock();
  double speed = clock.Manual() ? 1.0 : std::max(clock.Speed(), 1e-3);
  int64_t end = pc::HostNowNs() + int64_t(double(Ms) * 1'000'000.0 / speed);
  while (pc::HostNowNs() < end) pc::SafePoint();
}

void InitTickTimers() {
  g_tick_ptr = pc::FarPtr(pc::kBiosDataSeg, pc::bda::kTickCount);
}

}  // namespace kit
