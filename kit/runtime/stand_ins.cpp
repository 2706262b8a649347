// Interim stand-ins for operations that other parts of the kit provide; each
// block drops out by itself when the owning header is present.
#if !__has_include("kit/core/door_startup.h")
#include <cstdint>

#include "kit/core/door_state.h"
#include "pc/clock.h"

namespace kit {

// Minutes left in the call; only the step from hour 23 to hour 0 counts as
// crossing midnight.
int16_t MinutesLeft() {
  DoorState& d = Door();
  pc::LocalTime now = pc::MachineClock().Now();
  int hour = now.Hour;
  if (d.StartHour == 23 && hour == 0) hour = 24;
  return int16_t(d.MinutesAllowed + int(d.StartMinute) - now.Minute -
                 (hour - int(d.StartHour)) * 60);
}

}  // namespace kit
#endif
