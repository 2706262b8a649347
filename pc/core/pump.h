// Safe points and the pump. Nothing runs on another thread: the machine moves
// (host sockets and keys read, clock advanced, bytes shifted through devices,
// IRQs raised and served) only at safe points and in the yields.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/core/cpu.h"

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

// Whether the round being prepared is about to wait for the host: output
// held for a batch goes out before the machine sleeps.
bool RoundWillWait();

void AddPumpClient(PumpClient* client);
void RemovePumpClient(PumpClient* client);

// Host monotonic time in nanoseconds.
int64_t HostNowNs();

// SafePoint() (cpu.h): cheap unless something is due; then one pump round
// without blocking.
// Asks that the next safe point runs a pump round (a device has output queued).
void RequestPump();
// A device's next event falls at host moment `host_ns`: the first safe point
// at or after it runs a pump round, even in a foreground that never yields.
void DueBy(int64_t host_ns);
// One round: poll the host (waiting at most `max_wait_ns`, 0 = not at all),
// service clients, serve IRQs.
void Pump(int64_t max_wait_ns = 0);
// The multitasker yield: blocks until a host event or the next deadline that
// something has set (a device's next event, a wake-up below); with none, it
// sleeps until the host has something.
void Yield();
// Input reached the program outside a host poll (a key handed over from a
// queue): like input a poll saw, it makes the next yield return at once.
void NoteInput();
// The next round that waits returns by the host moment `host_ns` at the
// latest: a deadline the program keeps itself, such as the end of a timer.
// It holds until such a round has run.
void WakeBy(int64_t host_ns);
// Yields, waking when the machine's clock reaches `machine_ns` if nothing
// else comes first.
void YieldUntil(int64_t machine_ns);

// In tests, the hand-driven clock cannot reach a deadline by waiting; a yield
// then runs this hook instead (it usually advances the clock).
using YieldHook = void (*)();
void SetYieldHook(YieldHook hook);

}  // namespace pc
