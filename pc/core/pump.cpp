#include "pc/core/pump.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"

namespace pc {
namespace {

// How often a busy foreground without yields still looks at the host.
constexpr int64_t kPollIntervalNs = 1'000'000;

struct PumpState {
  std::vector<PumpClient*> clients;
  std::vector<pollfd> fds;
  std::vector<size_t> counts;
  int64_t next_due = 0;
  int64_t next_tick = 0;
  bool requested = false;
  bool pumping = false;
  YieldHook yield_hook = nullptr;
};

PumpState& State() {
  static auto* state = new PumpState();
  return *state;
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
}

void RemovePumpClient(PumpClient* client) {
  auto& s = State();
  s.clients.erase(std::remove(s.clients.begin(), s.clients.end(), client), s.clients.end());
}

void RequestPump() {
  State().requested = true;
}

void SafePoint() {
  auto& s = State();
  if (s.requested || HostNowNs() >= s.next_due) {
    Pump(0);
  } else {
    ServeIrqs();
  }
}

void Pump(int64_t max_wait_ns) {
  auto& s = State();
  if (s.pumping) return;
  s.pumping = true;
  s.requested = false;

  s.fds.clear();
  s.counts.clear();
  Clock& clock = MachineClock();
  int64_t deadline = clock.NextTickHostNs();
  for (PumpClient* c : s.clients) {
    size_t before = s.fds.size();
    c->Prepare(s.fds, deadline);
    s.counts.push_back(s.fds.size() - before);
  }
  int64_t now = HostNowNs();
  int timeout_ms = 0;
  if (max_wait_ns > 0) {
    int64_t wait = std::min(max_wait_ns, deadline == kNever ? kNever : deadline - now);
    if (wait > 0) {
      // Round up, so a wait never returns just before its deadline.
      int64_t ms = wait == kNever ? 60'000 : (wait + 999'999) / 1'000'000;
      timeout_ms = int(std::min<int64_t>(ms, 60'000));
    }
  }
  int rc = poll(s.fds.data(), s.fds.size(), timeout_ms);
  if (rc < 0 && errno != EINTR) rc = 0;
  now = HostNowNs();

  // Clients may add or remove clients while served; serve the ones polled.
  std::vector<PumpClient*> polled = s.clients;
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
  if (MachineClock().Manual()) {
    if (s.yield_hook) s.yield_hook();
    Pump(0);
    return;
  }
  Pump(kNever);
}

void SetYieldHook(YieldHook hook) {
  State().yield_hook = hook;
}

}  // namespace pc
