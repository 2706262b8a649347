// Safe points and the pump. Nothing runs on another thread: the machine moves
// (host sockets and keys read, clock advanced, bytes shifted through devices,
// IRQs raised and served) only at safe points and in the yields.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

constexpr int64_t kNever = INT64_MAX;

// A part of the machine that talks to the host.
class PumpClient {
 public:
  virtual ~PumpClient() = default;
  // Adds the descriptors this client waits on and lowers `deadline` (host
  // monotonic nanoseconds) to the next moment it must run.
  virtual void Prepare(std::vector<pollfd>& fds, int64_t& deadline) = 0;
  // Runs after a poll; `fds` are this client's entries, in the order added.
  virtual void Service(const pollfd* fds, size_t count, int64_t now) = 0;
};

void AddPumpClient(PumpClient* client);
void RemovePumpClient(PumpClient* client);

// Host monotonic time in nanoseconds.
int64_t HostNowNs();

// Cheap unless something is due; then one pump round without blocking.
void SafePoint();
// Asks that the next safe point runs a pump round (a device has output queued).
void RequestPump();
// One round: poll the host (waiting at most `max_wait_ns`, 0 = not at all),
// service clients, serve IRQs.
void Pump(int64_t max_wait_ns = 0);
// The multitasker yield: blocks until a host event or the next deadline.
void Yield();

// In tests, the hand-driven clock cannot reach a deadline by waiting; a yield
// then runs this hook instead (it usually advances the clock).
using YieldHook = void (*)();
void SetYieldHook(YieldHook hook);

}  // namespace pc
