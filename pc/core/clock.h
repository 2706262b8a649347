// The machine's clock: host local time, optionally sped up, or driven by hand
// in tests. The BIOS tick count and the DOS date and time come from it.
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

  void SetSpeed(double factor);
  double Speed() const { return speed_; }

  // Hand-driven mode (tests): the clock stands at `local` until advanced.
  void SetManual(const LocalTime& local);
  void Advance(int64_t ns);
  bool Manual() const { return manual_; }
  void SetHostTime();  // back to host time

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
