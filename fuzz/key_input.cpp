// Fuzzes the caller's input path: arbitrary bytes from the caller through
// the UART into GetKey, on the hand-driven clock, with the sysop's hot keys
// in place. Every key must come from the caller, no byte may reach the
// hot-key handler, and the wait must end: a run ends once the door has taken
// everything and waits for more. The supervision's limits are out of reach
// and the caller stays on, so the program must not end at all (Alt-Q's exit
// would show a leak too).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/com_port.h"
#include "comm/uart_driver.h"
#include "fuzz/max_len.h"
#include "fuzz/scratch_dir.h"
#include "kit/core/door_state.h"
#include "kit/runtime/hot_keys.h"
#include "kit/runtime/key_input.h"
#include "pc/core/clock.h"
#include "pc/core/pump.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/line_pair.h"
#include "pc/serial/serial.h"
#include "pc/serial/serial_line.h"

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

// Time passes in small steps while the caller's bytes are on their way. Once
// the door has taken them all, time moves past the follow-up wait of a lone
// ESC, and at the next such yield the run is over. A run costs a few yields.
struct InputTaken {};
bool g_idle = false;

void Advance() {
  const kit::ComPort* p = kit::Door().Port;
  g_peer->Take();  // the caller reads whatever the door sends
  if (pc::ComLine(1)->InputCount() != 0 || p->RxCount != 0) {
    pc::MachineClock().Advance(20'000'000);
    g_idle = false;
    return;
  }
  if (g_idle) throw InputTaken();
  g_idle = true;
  pc::MachineClock().Advance(50'000'000);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A key is at most three bytes: runs of 24 give every mix of keys, broken
  // sequences and NULs, and keep each run short.
  fuzz::DefaultMaxLen(argc, argv, 24);
  static char com1[] = "DOORPC_COM1=pair";
  static char console[] = "DOORPC_CONSOLE=none";
  // The TIMEOUT screen is looked for in C:'s current directory: an empty one.
  static std::string c_drive = "DOORPC_DRIVE_C=" + fuzz::ScratchDir("fuzz_keys_").string();
  static char* env[] = {com1, console, c_drive.data(), nullptr};
  pc::Boot(0, nullptr, env);
  pc::MachineClock().SetManual(pc::LocalTime{1996, 3, 5, 2, 12, 0, 0, 0});
  kit::StartSerialLayer();
  g_peer = pc::ComPeer(1);
  g_peer->SetCarrier(true);
  kit::DoorState& d = kit::Door();
  kit::PortDriver.OpenPortWithLine(d.Port, 0, 115200, 0, 8, 1, 5000, 5000, kit::kDefaultOptions);
  Check(d.Port != nullptr);
  kit::FifoControl(d.Port->IoBase, true, 8);  // as start-up leaves a 16550A
  d.LocalMode = 0;
  d.CarrierWatch = 1;
  d.TimeLimitOn = 0;
  d.InactivityWarning = 60000;
  d.InactivityTimeout = 60000;
  d.Modem = nullptr;  // the line stays up between runs
  kit::SetSysopKeyHandler(WatchedSysopKey);
  pc::SetYieldHook(Advance);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::DoorState& d = kit::Door();
  g_idle = false;
  g_peer->Send(std::string(reinterpret_cast<const char*>(data), size));
  size_t keys = 0;
  try {
    for (;;) {
      kit::GetKey();
      Check(d.KeyFromCaller == 1);
      Check(++keys <= size);  // every key takes at least one byte
      Check(!d.BarShown);     // no F key reached the bar
    }
  } catch (const InputTaken&) {
  } catch (const pc::HaltRequest&) {
    std::abort();  // the call ended: no caller's bytes may do that
  }
  return 0;
}
