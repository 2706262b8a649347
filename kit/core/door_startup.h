// The first call of every door: the kit's exit procedure installed, the
// switches and board files read, local or remote mode decided, the caller's
// port opened; and the minutes left in the call.
#pragma once
#include <cstdint>

namespace kit {

void DoorStartup();
void OpenCallerPort();
int16_t MinutesLeft();
// The minutes left at a given time of day (MinutesLeft reads the clock).
int16_t MinutesLeftAt(uint16_t hour, uint16_t minute);

}  // namespace kit
