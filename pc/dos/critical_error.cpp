#include "pc/dos/critical_error.h"

#include "pc/core/cpu.h"
#include "pc/dos/exec.h"

namespace pc {

void InstallCriticalErrorVector() {
  SetVector(0x24, RegisterRomHandler([](Registers& r) { r.SetAL(critical_action::kFail); }));
}

uint8_t RaiseCriticalError(int drive, uint8_t device_error, bool writing) {
  Registers r;
  // AH: disk error, data area, ignore/retry/fail allowed; bit 0 for a write.
  r.SetAH(uint8_t(0x38 | (writing ? 0x01 : 0x00)));
  r.SetAL(uint8_t(drive));
  r.DI = device_error;
  Intr(0x24, r);
  uint8_t action = r.AL();
  if (action == critical_action::kAbort) DosTerminate(0, termination::kCriticalError);
  return action > critical_action::kFail ? critical_action::kFail : action;
}

}  // namespace pc
