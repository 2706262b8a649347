// The door's main routine: start-up, the DEMO display, the front screen and one key.
#pragma once

namespace door {

void DoorMain();

}  // namespace door
