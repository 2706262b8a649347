// Fuzzes the caller's input path: arbitrary bytes from the caller through
// the UART into GetKey, on the hand-driven clock. Every key must come from
// the caller, no byte may reach the sysop hot-key handler, and the wait must
// end: once the door has taken everything the caller hangs up, which must be
// the only way the run ends (the supervision's limits are out of reach).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/com_port.h"
#include "fuzz/scratch_dir.h"
#include "kit/core/door_state.h"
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

bool NoHotKeyFromTheCaller(uint8_t&) {
  std::abort();  // only local keys are offered; the fuzzer types none
}

// Time passes in small steps while the caller's bytes are on their way; once
// the door has taken them all, the caller hangs up. A run costs a few yields,
// and nothing has to drain through the chip or the speaker in real time.
bool g_hung_up = false;

void Advance() {
  const kit::ComPort* p = kit::Door().Port;
  g_peer->Take();  // the caller reads whatever the door sends
  if (pc::ComLine(1)->InputCount() != 0 || p->RxCount != 0) {
    pc::MachineClock().Advance(20'000'000);
    return;
  }
  // Past the follow-up wait of a lone ESC at once.
  pc::MachineClock().Advance(50'000'000);
  if (!g_hung_up) {
    g_hung_up = true;
    g_peer->SetCarrier(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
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
  d.LocalMode = 0;
  d.CarrierWatch = 1;
  d.TimeLimitOn = 0;
  d.InactivityWarning = 60000;
  d.InactivityTimeout = 60000;
  d.Modem = nullptr;  // the line stays up between runs
  kit::SetSysopKeyHandler(NoHotKeyFromTheCaller);
  pc::SetYieldHook(Advance);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::DoorState& d = kit::Door();
  g_hung_up = false;
  g_peer->SetCarrier(true);
  kit::PurgeInput(d.Port);
  kit::PurgeOutput(d.Port);
  g_peer->Send(std::string(reinterpret_cast<const char*>(data), size));
  size_t keys = 0;
  try {
    for (;;) {
      kit::GetKey();
      Check(d.KeyFromCaller == 1);
      Check(++keys <= size);  // every key takes at least one byte
    }
  } catch (const pc::HaltRequest& h) {
    Check(h.code == 99 && g_hung_up);  // the caller's hang-up, not a carrier lost on its own
  }
  return 0;
}
