#include "pc/core/pump.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/ending.h"

namespace pc {
namespace {

// How often a busy foreground without yields still looks at the host.
constexpr int64_t kPollIntervalNs = 1'000'000;
// Waits up to this long end with a look instead of a sleep for their last
// kWakeEarlyNs.
constexpr int64_t kShortWaitNs = 2'000'000;
constexpr int64_t kWakeEarlyNs = 60'000;
// Safe points between two looks at the clock: one costs a few nanoseconds,
// a clock read tens of them, so a round is due at most a few safe points late.
constexpr int kSafePointsPerClockRead = 16;

struct PumpState {
  std::vector<PumpClient*> clients;
  std::vector<pollfd> fds;
  std::vector<size_t> counts;
  std::vector<PumpClient*> polled;  // the clients of the round being served
  int64_t next_due = 0;
  int64_t wake_by = kNever;
  bool requested = false;
  bool pumping = false;
  bool will_wait = false;
  // The host brought input (bytes, a key, a hang-up) in a round since the
  // last yield: the program has not looked at it yet.
  bool news = false;
  YieldHook yield_hook = nullptr;
};

// Made at first use and never freed (the machine may run until exit); a
// plain pointer, as a safe point asks for it every time.
PumpState* g_state = nullptr;

inline PumpState& State() {
  if (!g_state) {
    g_state = new PumpState();
    // A character time at 115200 bps is 87 us: the kernel's default slack
    // of 50 us on a timed wait would come on top of every one the machine
    // sleeps for (the machine runs on the thread that made the pump).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  }
  return *g_state;
}

}  // namespace

int64_t HostNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void AddPumpClient(PumpClient* client) {
  auto& s = State();
  if (std::find(s.clients.begin(), s.clients.end(), client) == s.clients.end())
    s.clients.push_back(client);
  s.requested = true;
  pump_state::countdown = 0;
}

void RemovePumpClient(PumpClient* client) {
  auto& s = State();
  s.clients.erase(std::remove(s.clients.begin(), s.clients.end(), client), s.clients.end());
}

bool RoundWillWait() {
  return State().will_wait;
}

void RequestPump() {
  State().requested = true;
  pump_state::countdown = 0;
}

void DueBy(int64_t host_ns) {
  auto& s = State();
  s.next_due = std::min(s.next_due, host_ns);
}

void SafePointLooks() {
  auto& s = State();
  if (!s.requested) {
    pump_state::countdown = kSafePointsPerClockRead;
    if (HostNowNs() < s.next_due) {
      ServeIrqs();
      return;
    }
  }
  Pump(0);
}

void Pump(int64_t max_wait_ns) {
  auto& s = State();
  if (s.pumping) return;
  s.pumping = true;
  s.requested = false;

  s.fds.clear();
  s.counts.clear();
  int64_t deadline = max_wait_ns > 0 ? s.wake_by : kNever;
  s.will_wait = max_wait_ns > 0;
  for (PumpClient* c : s.clients) {
    size_t before = s.fds.size();
    c->Prepare(s.fds, deadline);
    s.counts.push_back(s.fds.size() - before);
  }
  s.will_wait = false;
  int64_t now = HostNowNs();
  timespec timeout{0, 0};
  timespec* wait_for = &timeout;
  int64_t look_until = 0;
  if (max_wait_ns > 0) {
    int64_t wait = max_wait_ns == kNever ? kNever : max_wait_ns;
    if (deadline != kNever) wait = std::min(wait, deadline - now);
    if (wait == kNever) {
      wait_for = nullptr;  // nothing is due: only the host can wake us
    } else if (wait > 0) {
      // A short wait (a character's time, the chip's receive timeout) is
      // what a caller's key waits for, and the host's timer wakes tens of
      // microseconds late: the last stretch of it is looked at, not slept.
      if (wait <= kShortWaitNs) {
        look_until = now + wait;
        wait = wait > kWakeEarlyNs ? wait - kWakeEarlyNs : 0;
      }
      timeout.tv_sec = time_t(wait / 1'000'000'000);
      timeout.tv_nsec = long(wait % 1'000'000'000);
    }
  }
  int rc = ppoll(s.fds.data(), s.fds.size(), wait_for, nullptr);
  if (rc < 0 && errno != EINTR) rc = 0;
  while (rc == 0 && look_until && HostNowNs() < look_until) {
    timespec none{0, 0};
    rc = ppoll(s.fds.data(), s.fds.size(), &none, nullptr);
    if (rc < 0 && errno != EINTR) rc = 0;
  }
  for (int i = 0; rc > 0 && i < int(s.fds.size()); ++i)
    if (s.fds[size_t(i)].revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) s.news = true;
  now = HostNowNs();
  if (max_wait_ns > 0) s.wake_by = kNever;

  // Clients may add or remove clients while served; serve the ones polled.
  std::vector<PumpClient*>& polled = s.polled;  // kept: no allocation a round
  polled = s.clients;
  size_t at = 0;
  for (size_t i = 0; i < polled.size() && i < s.counts.size(); ++i) {
    PumpClient* c = polled[i];
    size_t n = s.counts[i];
    if (std::find(s.clients.begin(), s.clients.end(), c) != s.clients.end())
      c->Service(s.fds.data() + at, n, now);
    at += n;
  }
  UpdateBiosTicks();
  s.next_due = HostNowNs() + kPollIntervalNs;
  s.pumping = false;
  ServeIrqs();
}

void Yield() {
  auto& s = State();
  if (!s.pumping) TakeUpEnding();  // asked before the wait: no need to wait
  if (MachineClock().Manual()) {
    if (s.yield_hook) s.yield_hook();
    Pump(0);
  } else {
    // Input that came in since the last yield wakes the program at once, as a
    // multitasker gives the slice back when there is work; blocking here would
    // sleep past it (a hang-up seen between the program's check and its yield).
    // It is still a round that waits (for no time), so wake-ups asked for are
    // spent as after any yield.
    Pump(s.news ? 1 : kNever);
    s.news = false;
  }
  if (!s.pumping) TakeUpEnding();  // a signal that asked the program to end
}

void NoteInput() {
  State().news = true;
}

void WakeBy(int64_t host_ns) {
  auto& s = State();
  s.wake_by = std::min(s.wake_by, host_ns);
}

void YieldUntil(int64_t machine_ns) {
  WakeBy(MachineClock().HostNsOf(machine_ns));
  Yield();
}

void SetYieldHook(YieldHook hook) {
  State().yield_hook = hook;
}

}  // namespace pc
