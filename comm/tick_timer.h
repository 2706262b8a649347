// Timers on the BIOS clock tick (18.2 a second, back to 0 at midnight) and
// the two busy-wait delays.
#pragma once
#include <cstdint>

namespace kit {

constexpr int32_t kTicksPerDay = 1573040;

struct TickTimer {
  int32_t Start = 0;   // tick count when started
  int32_t Expiry = 0;  // Start + length
};
static_assert(sizeof(TickTimer) == 8);

// The BIOS tick count at 0040:006C, read as one whole.
int32_t CurrentTicks();

// 1675 ticks make 92 seconds.
int32_t TicksToSeconds(int32_t Ticks);
int32_t SecondsToTicks(int32_t Secs);

// Lengths above a day are cut to one day.
void TimerStart(TickTimer& T, int32_t Ticks);
void TimerStartSecs(TickTimer& T, int32_t Secs);
// Done once the count has passed the expiry; survives one midnight. A timer
// of length 0 is done at the next tick.
bool TimerDone(const TickTimer& T);
int32_t TimerTicksGone(const TickTimer& T);
int32_t TimerSecsGone(const TickTimer& T);

// The host sleeps through a wait only up to the moments the program still
// looks at: these ask the next yield to return by the time `T` has run
// `Ticks` ticks (or `Secs` whole seconds, as TimerSecsGone counts them).
void TimerWakeAtTicks(const TickTimer& T, int32_t Ticks);
void TimerWakeAtSecs(const TickTimer& T, int32_t Secs);
// Gives up the time slice until the host has something or `T` is done.
void YieldUntilDone(const TickTimer& T);

// Waits on a timer; the machine keeps running meanwhile.
void WaitTicks(int32_t Ticks);
// About one millisecond a unit, on the host's clock (scaled by the machine's
// clock speed), so that it ends also while the machine clock is hand-driven.
void WaitMs(uint16_t Ms);

// Start-up of the timer unit: the tick pointer and the millisecond calibration.
void InitTickTimers();

}  // namespace kit
