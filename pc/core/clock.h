// The machine's clock: set from the host's local time when the machine
// starts, then moved on by the host's monotonic clock (optionally sped up),
// so a wall-clock step or a daylight-saving change does not move it; or
// driven by hand in tests. The BIOS tick count and the DOS date and time come
// from it.
#pragma once
#include <cstdint>

namespace pc {

struct LocalTime {
  int Year = 1980, Month = 1, Day = 1, DayOfWeek = 2;  // day of week 0 = Sunday
  int Hour = 0, Minute = 0, Second = 0, Hundredths = 0;
};

constexpr uint32_t kTicksPerDay = 1573040;  // 18.2 a second, 0x1800B0

class Clock {
 public:
  // Machine time in nanoseconds since the Unix epoch, local zone applied.
  int64_t NowNs();
  LocalTime Now();
  // Ticks since midnight, as the BIOS counts them.
  uint32_t TicksSinceMidnight();
  // Host monotonic nanoseconds at which the tick count next changes.
  int64_t NextTickHostNs();
  // The host monotonic moment at which the machine's clock reaches
  // `machine_ns` (kNever on the hand-driven clock, which only moves when
  // moved).
  int64_t HostNsOf(int64_t machine_ns);
  // The machine time at which the tick count will have moved on by `ticks`.
  int64_t NsAfterTicks(int64_t ticks);

  void SetSpeed(double factor);
  // The clock stands at `local_ns` (local time, nanoseconds since the epoch)
  // now and runs on from there.
  void SetStart(int64_t local_ns);
  double Speed() const { return speed_; }

  // Hand-driven mode (tests): the clock stands at `local` until advanced.
  void SetManual(const LocalTime& local);
  void Advance(int64_t ns);
  bool Manual() const { return manual_; }
  void SetHostTime();  // back to host time (set afresh from the wall clock)

  // The host's local wall-clock time, nanoseconds since the epoch with the
  // zone's offset applied; tests put a clock of their own here (nullptr: the
  // host's).
  using WallClock = int64_t (*)();
  static void SetWallClock(WallClock clock);

 private:
  void Rebase();
  bool manual_ = false;
  double speed_ = 1.0;
  int64_t manual_ns_ = 0;
  bool based_ = false;
  int64_t base_host_mono_ = 0;  // host monotonic at base
  int64_t base_local_ns_ = 0;   // machine local time at base
};

Clock& MachineClock();

// Writes the tick count (0040:006C) and the midnight flag from the clock; runs
// at safe points when a tick is due.
void UpdateBiosTicks();

}  // namespace pc
