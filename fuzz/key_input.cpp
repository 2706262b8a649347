// Fuzzes the caller's input path: arbitrary bytes from the caller through
// the UART into GetKey, on the hand-driven clock, with the sysop's hot keys
// in place. Every key must come from the caller, no byte may reach the
// hot-key handler, and the wait must end (the short inactivity timeout
// closes each run, with exit code 0: Alt-Q's 1 would show a leak).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/com_port.h"
#include "kit/core/door_state.h"
#include "kit/runtime/hot_keys.h"
#include "kit/runtime/key_input.h"
#include "pc/core/clock.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"

namespace {

pc::PairPeer* g_peer = nullptr;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The kit's handler, watched: only local keys may be offered to it, and the
// fuzzer types none.
bool WatchedSysopKey(uint8_t& key) {
  Check(kit::Door().KeyFromCaller == 0);
  return kit::HandleSysopKey(key);
}

void Advance() {
  pc::MachineClock().Advance(5'000'000);
  g_peer->Take();  // the caller reads whatever the door sends
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char com1[] = "DOORPC_COM1=pair";
  static char console[] = "DOORPC_CONSOLE=none";
  static char* env[] = {com1, console, nullptr};
  pc::Boot(0, nullptr, env);
  pc::MachineClock().SetManual(pc::LocalTime{1996, 3, 5, 2, 12, 0, 0, 0});
  kit::StartSerialLayer();
  g_peer = pc::ComPeer(1);
  g_peer->SetCarrier(true);
  kit::DoorState& d = kit::Door();
  kit::PortDriver.OpenPortWithLine(d.Port, 0, 115200, 0, 8, 1, 5000, 5000, kit::kDefaultOptions);
  Check(d.Port != nullptr);
  d.LocalMode = 0;
  d.CarrierWatch = 1;
  d.TimeLimitOn = 0;
  d.InactivityWarning = 1;
  d.InactivityTimeout = 2;
  d.Modem = nullptr;  // the line stays up between runs
  kit::SetSysopKeyHandler(WatchedSysopKey);
  pc::SetYieldHook(Advance);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::DoorState& d = kit::Door();
  kit::PurgeInput(d.Port);
  g_peer->Send(std::string(reinterpret_cast<const char*>(data), size));
  size_t keys = 0;
  try {
    for (;;) {
      kit::GetKey();
      Check(d.KeyFromCaller == 1);
      Check(++keys <= size);  // every key takes at least one byte
      Check(!d.BarShown);     // no F key reached the bar
    }
  } catch (const pc::HaltRequest& h) {
    Check(h.code == 0);  // the inactivity timeout, not a lost carrier
  }
  return 0;
}
