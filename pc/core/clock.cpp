/*
 * Machine time is a base pair, a host monotonic moment and the local time it stood for, plus the
 * monotonic time gone since, scaled by the speed. The base is taken on first use or set by
 * SetStart and SetSpeed; in manual mode it is bypassed and only Advance moves the time. Dates,
 * BIOS ticks and host deadlines are all computed from that one value, and UpdateBiosTicks copies
 * the tick count into the BIOS data area.
 */
#include "pc/core/clock.h"

#include <time.h>

#include <algorithm>

#include "pc/core/memory.h"
#include "pc/core/pump.h"

namespace pc {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kNsPerDay = 86400 * kNsPerSecond;

int64_t HostWallNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  // With the zone offset already added, gmtime_r later yields local fields without a second zone
  // conversion.
  return (int64_t(ts.tv_sec) + local.tm_gmtoff) * kNsPerSecond + ts.tv_nsec;
}

Clock::WallClock g_wall_clock = nullptr;

int64_t HostLocalNs() {
  return g_wall_clock ? g_wall_clock() : HostWallNs();
}

int64_t FloorMod(int64_t a, int64_t m) {
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

uint32_t TicksOf(int64_t ns_in_day) {
  // A day's nanoseconds times the ticks per day is about 1.4e20, too big for 64 bits.
  return uint32_t((unsigned __int128)ns_in_day * kTicksPerDay / kNsPerDay);
}

// First nanosecond of the day at which the tick count reaches `tick`.
int64_t NsOfTick(uint32_t tick) {
  unsigned __int128 scaled = (unsigned __int128)tick * kNsPerDay;
  // Rounds up: tick 1 falls at 54925494.58 ns, and 54925494 would still count as tick 0.
  return int64_t((scaled + kTicksPerDay - 1) / kTicksPerDay);
}

}  // namespace

void Clock::Rebase() {
  base_host_mono_ = HostNowNs();
  base_local_ns_ = based_ ? base_local_ns_ : HostLocalNs();
  based_ = true;
}

int64_t Clock::NowNs() {
  if (manual_) return manual_ns_;
  if (!based_) Rebase();
  int64_t gone = HostNowNs() - base_host_mono_;
  if (speed_ == 1.0) return base_local_ns_ + gone;
  return base_local_ns_ + int64_t(double(gone) * speed_);
}

int64_t Clock::HostNsOf(int64_t machine_ns) {
  if (manual_) return kNever;
  if (!based_) Rebase();
  int64_t ahead = machine_ns - base_local_ns_;
  // The extra nanosecond makes up for truncation: at speed 3, 10 ns ahead gives 4 host ns, where 3
  // would reach only 9.
  if (speed_ != 1.0) ahead = int64_t(double(ahead) / speed_) + 1;
  return base_host_mono_ + ahead;
}

int64_t Clock::NsAfterTicks(int64_t ticks) {
  int64_t now = NowNs();
  int64_t day_start = now - FloorMod(now, kNsPerDay);
  int64_t tick = int64_t(TicksOf(now - day_start)) + std::max<int64_t>(ticks, 0);
  // From the last tick, 1573039, one more gives day 1, tick 0: the next midnight.
  int64_t days = tick / kTicksPerDay;
  return day_start + days * kNsPerDay + NsOfTick(uint32_t(tick % kTicksPerDay));
}

void Clock::SetWallClock(WallClock clock) {
  g_wall_clock = clock;
}

LocalTime Clock::Now() {
  int64_t ns = NowNs();
  // Rounds down before the epoch too: -1 ns is second -1, hundredths 99.
  time_t secs = time_t(ns >= 0 ? ns / kNsPerSecond : (ns - kNsPerSecond + 1) / kNsPerSecond);
  tm t;
  gmtime_r(&secs, &t);
  LocalTime r;
  r.Year = t.tm_year + 1900;
  r.Month = t.tm_mon + 1;
  r.Day = t.tm_mday;
  r.DayOfWeek = t.tm_wday;
  r.Hour = t.tm_hour;
  r.Minute = t.tm_min;
  r.Second = t.tm_sec;
  r.Hundredths = int(FloorMod(ns, kNsPerSecond) / 10'000'000);
  return r;
}

uint32_t Clock::TicksSinceMidnight() {
  return TicksOf(FloorMod(NowNs(), kNsPerDay));
}

int64_t Clock::NextTickHostNs() {
  return HostNsOf(NsAfterTicks(1));
}

void Clock::SetSpeed(double factor) {
  if (factor <= 0) factor = 1;
  // Read before the speed changes, so time already gone counts at the old rate.
  base_local_ns_ = NowNs();
  base_host_mono_ = HostNowNs();
  based_ = true;
  speed_ = factor;
}

void Clock::SetStart(int64_t local_ns) {
  base_local_ns_ = local_ns;
  base_host_mono_ = HostNowNs();
  based_ = true;
}

void Clock::SetManual(const LocalTime& local) {
  tm t = {};
  t.tm_year = local.Year - 1900;
  t.tm_mon = local.Month - 1;
  t.tm_mday = local.Day;
  t.tm_hour = local.Hour;
  t.tm_min = local.Minute;
  t.tm_sec = local.Second;
  manual_ns_ = int64_t(timegm(&t)) * kNsPerSecond + int64_t(local.Hundredths) * 10'000'000;
  manual_ = true;
  UpdateBiosTicks();
}

void Clock::Advance(int64_t ns) {
  if (!manual_) return;
  manual_ns_ += ns;
  UpdateBiosTicks();
}

void Clock::SetHostTime() {
  manual_ = false;
  based_ = false;
  speed_ = 1.0;
}

Clock& MachineClock() {
  static auto* clock = new Clock();
  return *clock;
}

void UpdateBiosTicks() {
  static int64_t last_day = INT64_MIN;
  int64_t ns = MachineClock().NowNs();
  int64_t day = (ns - FloorMod(ns, kNsPerDay)) / kNsPerDay;
  // The first call only records the day.
  if (last_day != INT64_MIN && day != last_day) SetBdaByte(bda::kMidnight, 1);
  last_day = day;
  Mem().SetDword(kBiosDataSeg, bda::kTickCount, MachineClock().TicksSinceMidnight());
}

}  // namespace pc
